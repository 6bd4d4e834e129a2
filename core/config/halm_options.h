// The console's options and the updater's schedule, kept in "IVLCCOpt.dat": every value in the
// root section of a settings file. A load takes fixed defaults for missing values (not the
// values the object held before).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/date_time.h"
#include "core/base/kst_base.h"
#include "core/base/stream.h"

namespace ivl {

// Window and debug options.
class THALMOptions {
 public:
  THALMOptions() = default;
  THALMOptions(const THALMOptions&) = delete;
  THALMOptions& operator=(const THALMOptions&) = delete;
  virtual ~THALMOptions() = default;

  bool CreateDebugLog = false;
  bool WindowMaximize = false;
  int32_t WindowHeight = 0;  // pixels
  int32_t WindowWidth = 0;   // pixels

  // "CreateDebugLog", "WindowMaximize", "WindowHeight", "WindowWidth".
  virtual void SaveToSection(TKSTSection& section) const;
  // Missing values: false, false, 485, 750.
  virtual void LoadFromSection(const TKSTSection& section);

  // Container errors (EFOpenError, EStreamError) leave the call with the object untouched.
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& fileName) const;  // EFCreateError
  void LoadFromFile(const std::string& fileName);
};

// The update schedule of the outside updater.
class TWAFUpdateOptions {
 public:
  static constexpr uint8_t kNoUpdate = 0;  // UpdateFrequency: no scheduled update
  static constexpr uint8_t kDaily = 1;     // every day at UpdateTime
  static constexpr uint8_t kWeekly = 2;    // on UpdateWeek at UpdateTime

  bool CheckUpdateOnProgStart() const { return checkUpdateOnProgStart_; }
  // Only the time of day is meaningful.
  TDateTime UpdateTime() const { return updateTime_; }
  uint8_t UpdateFrequency() const { return updateFrequency_; }
  // 0 Monday ... 6 Sunday.
  uint8_t UpdateWeek() const { return updateWeek_; }
  bool AutoCompleteUpdate() const { return autoCompleteUpdate_; }

  void SetCheckUpdateOnProgStart(bool value) { checkUpdateOnProgStart_ = value; }
  void SetUpdateTime(TDateTime value) { updateTime_ = value; }
  void SetUpdateFrequency(uint8_t value) { updateFrequency_ = value; }
  void SetUpdateWeek(uint8_t value) { updateWeek_ = value; }
  void SetAutoCompleteUpdate(bool value) { autoCompleteUpdate_ = value; }

 private:
  bool checkUpdateOnProgStart_ = false;
  TDateTime updateTime_;
  uint8_t updateFrequency_ = kNoUpdate;
  uint8_t updateWeek_ = 0;
  bool autoCompleteUpdate_ = false;
};

// The console's options: window, bars and the update schedule.
class TIVLCCOptions final : public THALMOptions {
 public:
  bool ToolBarCfg = false;
  bool ToolBarSite = false;
  bool StatusBar = false;
  bool Hint = false;
  TWAFUpdateOptions UpdateOptions;

  // Window 750 by 485, not maximised, every bar and the hints shown. CreateDebugLog and the
  // update schedule stay as they are.
  void Reset();

  // The window values, then "ToolBarCfg", "ToolBarSite", "StatusBar", "Hint",
  // "CheckUpdateOnProgStart", "AutoCompleteUpdate", "UpdateFrequency", "UpdateTime" (8-byte
  // float), "UpdateWeek".
  void SaveToSection(TKSTSection& section) const override;
  // Missing values: false, 0 and midnight. The two bytes keep the low eight bits of what is
  // stored; numbers of the wrong size read as 0.
  void LoadFromSection(const TKSTSection& section) override;
};

}  // namespace ivl
