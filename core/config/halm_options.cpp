/*
 * Saves and loads the console options through the root section of a settings container.
 * SaveToSection writes each value as a named entry. LoadFromSection reads each one back and takes
 * a fixed default when it is missing. The stream and file methods wrap these calls around a
 * temporary TKSTFile. TIVLCCOptions runs the base part first, so the window values always come
 * before the bar and update values. Each load reads the whole container before it touches a field.
 */
#include "core/config/halm_options.h"

namespace ivl {

void THALMOptions::SaveToSection(TKSTSection& section) const {
  TKSTValues& values = section.Values();
  values.WriteBool("CreateDebugLog", CreateDebugLog);
  values.WriteBool("WindowMaximize", WindowMaximize);
  values.WriteInteger("WindowHeight", WindowHeight);
  values.WriteInteger("WindowWidth", WindowWidth);
}

// Every field is overwritten, and a missing value takes the literal default here, not the field's
// current value. For example, a section holding only WindowWidth 800 yields height 485, width 800
// and both flags false.
void THALMOptions::LoadFromSection(const TKSTSection& section) {
  const TKSTValues& values = section.Values();
  CreateDebugLog = values.ReadBool("CreateDebugLog", false);
  WindowMaximize = values.ReadBool("WindowMaximize", false);
  WindowHeight = values.ReadInteger("WindowHeight", 485);
  WindowWidth = values.ReadInteger("WindowWidth", 750);
}

void THALMOptions::SaveToStream(TStream& stream) const {
  TKSTFile file;
  SaveToSection(file);
  file.SaveToStream(stream);
}

// The container is fully read before LoadFromSection runs, so an EStreamError from a bad stream
// leaves every field as it was.
void THALMOptions::LoadFromStream(TStream& stream) {
  TKSTFile file;
  file.LoadFromStream(stream);
  LoadFromSection(file);
}

void THALMOptions::SaveToFile(const std::string& fileName) const {
  TKSTFile file;
  SaveToSection(file);
  file.SaveToFile(fileName);
}

// An EFOpenError is raised by file.LoadFromFile, before any field is assigned.
void THALMOptions::LoadFromFile(const std::string& fileName) {
  TKSTFile file;
  file.LoadFromFile(fileName);
  LoadFromSection(file);
}

// CreateDebugLog and UpdateOptions are deliberately left untouched.
void TIVLCCOptions::Reset() {
  WindowMaximize = false;
  WindowHeight = 485;
  WindowWidth = 750;
  ToolBarCfg = ToolBarSite = StatusBar = Hint = true;
}

// The base call comes first, so the section holds the four window values followed by the nine
// console values, thirteen in all.
void TIVLCCOptions::SaveToSection(TKSTSection& section) const {
  THALMOptions::SaveToSection(section);
  TKSTValues& values = section.Values();
  values.WriteBool("ToolBarCfg", ToolBarCfg);
  values.WriteBool("ToolBarSite", ToolBarSite);
  values.WriteBool("StatusBar", StatusBar);
  values.WriteBool("Hint", Hint);
  values.WriteBool("CheckUpdateOnProgStart", UpdateOptions.CheckUpdateOnProgStart());
  values.WriteBool("AutoCompleteUpdate", UpdateOptions.AutoCompleteUpdate());
  values.WriteInteger("UpdateFrequency", UpdateOptions.UpdateFrequency());
  // The time is stored as the TDateTime's floating value, which is an 8-byte float entry.
  values.WriteFloat("UpdateTime", UpdateOptions.UpdateTime().Value());
  values.WriteInteger("UpdateWeek", UpdateOptions.UpdateWeek());
}

// A missing bar or hint value reads as false, even though Reset would show them.
void TIVLCCOptions::LoadFromSection(const TKSTSection& section) {
  THALMOptions::LoadFromSection(section);
  const TKSTValues& values = section.Values();
  ToolBarCfg = values.ReadBool("ToolBarCfg", false);
  ToolBarSite = values.ReadBool("ToolBarSite", false);
  StatusBar = values.ReadBool("StatusBar", false);
  Hint = values.ReadBool("Hint", false);
  UpdateOptions.SetCheckUpdateOnProgStart(values.ReadBool("CheckUpdateOnProgStart", false));
  UpdateOptions.SetAutoCompleteUpdate(values.ReadBool("AutoCompleteUpdate", false));
  // The mask keeps the low byte: a stored 258 (0x102) becomes 2, and -1 becomes 255.
  UpdateOptions.SetUpdateFrequency(
      static_cast<uint8_t>(values.ReadInteger("UpdateFrequency", 0) & 0xFF));
  // A missing or non-float UpdateTime reads as 0.0, which is midnight.
  UpdateOptions.SetUpdateTime(TDateTime(values.ReadFloat("UpdateTime", 0.0)));
  UpdateOptions.SetUpdateWeek(static_cast<uint8_t>(values.ReadInteger("UpdateWeek", 0) & 0xFF));
}

}  // namespace ivl
