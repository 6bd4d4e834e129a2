// Tells when what the configuration pages show of a site may have changed outside the console:
// the web host's reports in the runtime folder (a host starting, stopping, a worker reporting
// which filters it loaded) and the metabase file (a filter added or taken out). Changes that
// come in a burst are told once, a moment after the last.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace ivl {

class HostReportWatcher : public QObject {
  Q_OBJECT

 public:
  // RuntimeDir: where the web host keeps its folder ("w3svc-<pid>"); Metabase: its file. Either
  // may be missing yet: a runtime folder made later is found by a slow look every few seconds.
  HostReportWatcher(QString runtimeDir, QString metabase, QObject* parent = nullptr);
  // The process's runtime folder and metabase.
  explicit HostReportWatcher(QObject* parent = nullptr);

  // The paths watched now (tests).
  QStringList watched() const;

 signals:
  void changed();

 private:
  // Watches the runtime folder, each host folder in it and the metabase, where they exist.
  void rewatch();
  void noticed();

  QString runtimeDir_;
  QString metabase_;
  QFileSystemWatcher watcher_;
  QTimer settle_;
  QTimer look_;
};

}  // namespace ivl
