#include "console/models/config/host_report_watcher.h"

#include <QDir>
#include <QFileInfo>

#include "platform/ipc/runtime_dir.h"
#include "platform/metabase/metabase.h"

namespace ivl {

namespace {

constexpr int kSettleMs = 150;
// Only for a runtime folder or metabase that is not there yet; a watched folder tells at once.
constexpr int kLookMs = 3000;

}  // namespace

HostReportWatcher::HostReportWatcher(QObject* parent)
    : HostReportWatcher(QString::fromStdString(RuntimeDir()),
                        QString::fromStdString(DefaultMetabasePath().string()), parent) {}

HostReportWatcher::HostReportWatcher(QString runtimeDir, QString metabase, QObject* parent)
    : QObject(parent), runtimeDir_(std::move(runtimeDir)), metabase_(std::move(metabase)) {
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, [this] {
    rewatch();
    emit changed();
  });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &HostReportWatcher::noticed);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &HostReportWatcher::noticed);
  look_.setInterval(kLookMs);
  connect(&look_, &QTimer::timeout, this, [this] {
    const QStringList before = watcher_.directories() + watcher_.files();
    rewatch();
    if (watcher_.directories() + watcher_.files() != before) noticed();
  });
  rewatch();
}

QStringList HostReportWatcher::watched() const { return watcher_.directories() + watcher_.files(); }

void HostReportWatcher::noticed() { settle_.start(); }

void HostReportWatcher::rewatch() {
  QStringList wanted;
  const QDir runtime(runtimeDir_);
  if (!runtimeDir_.isEmpty() && runtime.exists()) {
    wanted << runtime.absolutePath();
    for (const QString& host :
         runtime.entryList({QStringLiteral("w3svc-*")}, QDir::Dirs | QDir::NoDotAndDotDot))
      wanted << runtime.absoluteFilePath(host);
  }
  // The metabase is replaced by a rename: its folder tells of that, the old file would not.
  const QFileInfo metabase(metabase_);
  if (!metabase_.isEmpty() && metabase.dir().exists()) wanted << metabase.dir().absolutePath();
  if (!metabase_.isEmpty() && metabase.exists()) wanted << metabase.absoluteFilePath();

  const QStringList current = watched();
  QStringList gone;
  for (const QString& path : current)
    if (!wanted.contains(path)) gone << path;
  if (!gone.isEmpty()) watcher_.removePaths(gone);
  QStringList added;
  for (const QString& path : wanted)
    if (!current.contains(path) && !added.contains(path)) added << path;
  if (!added.isEmpty()) watcher_.addPaths(added);
  // Everything there: the watcher tells of every change; something missing: look now and then.
  const bool whole = runtime.exists() && metabase.exists();
  if (whole) {
    look_.stop();
  } else if (!look_.isActive()) {
    look_.start();
  }
}

}  // namespace ivl
