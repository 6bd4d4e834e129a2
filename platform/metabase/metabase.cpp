/*
 * Holds the metabase as a pugixml document with a MetaBase root element and reaches keys through
 * MetabaseKey. Parse and Load fill it from text or a file. ToXml, Save and Update write it back,
 * and the last two replace the file under its MetabaseFileLock. Create and Delete split a path
 * into parent and last name and work on the parent's children.
 */
#include "platform/metabase/metabase.h"

#include <cstdlib>
#include <sstream>

#include "platform/metabase/metabase_error.h"
#include "platform/metabase/metabase_file.h"

namespace ivl {

namespace {

constexpr const char* kRootElement = "MetaBase";

// The parent is cut off by pointer distance, so SplitMetabasePath must return views into `path`
// itself. For example, "/LM/W3SVC/1" gives "/LM/W3SVC/" and "1". A path with no names gives two
// empty views.
std::pair<std::string_view, std::string_view> SplitParent(std::string_view path) {
  std::vector<std::string_view> parts = SplitMetabasePath(path);
  if (parts.empty()) return {{}, {}};
  std::string_view last = parts.back();
  // Parent path: everything of `path` before the last name.
  std::string_view parent = path.substr(0, static_cast<size_t>(last.data() - path.data()));
  return {parent, last};
}

}  // namespace

Metabase::Metabase() : doc_(std::make_unique<pugi::xml_document>()) {
  pugi::xml_node decl = doc_->append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  doc_->append_child(kRootElement);
}

Metabase::Metabase(Metabase&&) noexcept = default;
Metabase& Metabase::operator=(Metabase&&) noexcept = default;
Metabase::~Metabase() = default;

Metabase Metabase::Parse(std::string_view xml) {
  Metabase mb;
  // Straight into the metabase's own document: a copy would cost as much as the parse.
  pugi::xml_parse_result result = mb.doc_->load_buffer(
      xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  if (!result)
    throw EMetabaseError(std::string("Metabase is not valid XML: ") + result.description());
  if (!mb.doc_->child(kRootElement)) throw EMetabaseError("Metabase has no MetaBase element");
  return mb;
}

Metabase Metabase::Clone() const {
  Metabase copy;
  copy.doc_->reset(*doc_);
  return copy;
}

Metabase Metabase::Load(const std::filesystem::path& file) {
  std::string content;
  // When ReadWholeFile gives nothing, the result is the root-only metabase, not an error.
  if (!ReadWholeFile(file, content)) return Metabase();
  try {
    return Parse(content);
  } catch (const EMetabaseError& e) {
    throw EMetabaseError(file.string() + ": " + e.what());
  }
}

std::string Metabase::ToXml() const {
  std::ostringstream out;
  doc_->save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

void Metabase::Save(const std::filesystem::path& file) const {
  // The XML is built before the lock is taken, so the lock covers only the file replacement.
  std::string xml = ToXml();
  MetabaseFileLock lock(file);
  ReplaceFileAtomically(file, xml);
}

void Metabase::Update(const std::filesystem::path& file,
                      const std::function<void(Metabase&)>& edit) {
  // The lock is taken before Load, so a writer using the same lock cannot replace the file between
  // the read and the write and lose its change.
  MetabaseFileLock lock(file);
  Metabase mb = Load(file);
  edit(mb);
  ReplaceFileAtomically(file, mb.ToXml());
}

MetabaseKey Metabase::Root() const { return MetabaseKey(doc_->child(kRootElement)); }

MetabaseKey Metabase::Find(std::string_view path) const { return Root().Find(path); }

MetabaseKey Metabase::Create(std::string_view path, std::string_view cls) {
  auto [parentPath, name] = SplitParent(path);
  if (name.empty()) throw EMetabaseError("Invalid metabase key name");
  MetabaseKey parent = Find(parentPath);
  if (!parent) throw EMetabaseError("Metabase key not found");
  return parent.CreateChild(name, cls);
}

MetabaseKey Metabase::Ensure(std::string_view path, std::string_view cls) {
  std::vector<std::string_view> parts = SplitMetabasePath(path);
  if (parts.empty()) throw EMetabaseError("Invalid metabase key name");
  MetabaseKey key = Root();
  for (size_t i = 0; i < parts.size(); ++i) {
    MetabaseKey child = key.Child(parts[i]);
    // Only the last name gets `cls`. Parents made on the way get an empty class, and keys that
    // already exist keep theirs.
    if (!child) child = key.CreateChild(parts[i], i + 1 == parts.size() ? cls : std::string_view());
    key = child;
  }
  return key;
}

bool Metabase::Delete(std::string_view path) {
  auto [parentPath, name] = SplitParent(path);
  if (name.empty()) return false;
  MetabaseKey parent = Find(parentPath);
  return parent && parent.DeleteChild(name);
}

std::filesystem::path DefaultMetabasePath() {
  // An empty $IVL_METABASE counts as unset.
  if (const char* env = std::getenv("IVL_METABASE"); env && *env) return env;
  return "/etc/ironveil/MetaBase.xml";
}

}  // namespace ivl
