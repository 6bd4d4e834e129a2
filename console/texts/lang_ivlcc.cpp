/*
 * Keeps the texts of the "IVLCC" language section as global strings in ivl::ivlcc, each starting
 * from a built-in default, plus a table that pairs every key name with the address of its string.
 * LoadLangFile hands that table to ReadLangSection, which writes the texts through the stored
 * addresses. Keys exposes the same table read-only, and ResetTexts walks it to restore the
 * defaults. GetFilterTypeText maps a filter code to one of nine filter-type texts by reading the
 * globals at call time, so its result follows whatever was loaded last.
 */
#include "console/texts/lang_ivlcc.h"

#include <array>
#include <utility>

#include "core/lang/lang_section.h"

namespace ivl {

namespace ivlcc {

// Most defaults are the key name itself, so before any file is read a control using such a text
// shows its key. ResetTexts relies on this by copying each table name back into its text.
std::string LID_Setting = "LID_Setting";
std::string LID_ProtectedLog = "LID_ProtectedLog";
std::string LID_Update = "LID_Update";
std::string LID_Help = "LID_Help";
std::string LID_About = "LID_About";
std::string LID_VersionDesc = "LID_VersionDesc";
std::string LID_WhatRAZ = "LID_WhatRAZ";
std::string LID_LBAR_REGISTERSITE = "LID_LBAR_REGISTERSITE";
std::string LID_ProtectedParameter = "LID_ProtectedParameter";
std::string LID_LogList = "LID_LogList";
std::string LID_LogPrint = "LID_LogPrint";
std::string LID_ChartAnalysis = "LID_ChartAnalysis";
std::string LID_UpdateStatus = "LID_UpdateStatus";
std::string LID_ViewUpdateHistory = "LID_ViewUpdateHistory";
std::string LID_Feedback = "LID_Feedback";
std::string LID_FeedBackURL = "LID_FeedBackURL";
std::string LID_TrayIconOpenMenuItem = "LID_TrayIconOpenMenuItem";
std::string LID_TrayIconCloseMenuItem = "LID_TrayIconCloseMenuItem";
std::string LID_ConfirmSaveConfig = "LID_ConfirmSaveConfig";
std::string LID_ConfirmSaveLog = "LID_ConfirmSaveLog";
// This default differs from the key name. The table reads the text under "LID_OK" but it starts as
// "OK", so ResetTexts has to write "OK" again after its loop.
std::string LID_OK = "OK";
std::string LID_Confirm = "LID_Confirm";
std::string LID_No = "LID_No";
std::string LID_Cancel = "LID_Cancel";
std::string LID_WhatRAZDesc = "LID_WhatRAZDesc";
// There is no initializer, so the built-in default is the empty string. It is the only text here
// without one, and ResetTexts sets it back to "" explicitly.
std::string LID_AboutContent;
std::string LID_AboutCorvaneDesc = "LID_AboutCorvaneDesc";
std::string LID_MsnPopUpText = "LID_MsnPopUpText";
std::string LID_ProtectWeb = "LID_ProtectWeb";
std::string LID_StartProtect = "LID_StartProtect";
// The default "LID_Stop_Protect" has an underscore that the key "LID_StopProtect" lacks. Keep this
// initializer and the matching line in ResetTexts identical, or a reset gives a different text
// from startup.
std::string LID_StopProtect = "LID_Stop_Protect";
std::string LID_RestartProtect = "LID_RestartProtect";
std::string LID_SystemRunning = "LID_SystemRunning";
std::string LID_InProtect = "LID_InProtect";
std::string LID_NoProtect = "LID_NoProtect";
std::string LID_InMonitor = "LID_InMonitor";
std::string LID_ConfigChangedTakeIn = "LID_ConfigChangedTakeIn";
std::string LID_ConfigChangedWriteOver = "LID_ConfigChangedWriteOver";
std::string LID_ProtectStatus = "LID_ProtectStatus";
std::string LID_NoProtectSiteList = "LID_NoProtectSiteList";
std::string LID_NoProtectSite = "LID_NoProtectSite";
std::string LID_ProtectWebList = "LID_ProtectWebList";
std::string LID_MsgDMNameNotExist = "LID_MsgDMNameNotExist";
// The default is the shorter "LID_BufferOverflow", while the key is "LID_BufferOverflowProtect".
// ResetTexts repeats this value.
std::string LID_BufferOverflowProtect = "LID_BufferOverflow";
std::string LID_HttpMehodAllow = "LID_HttpMehodAllow";
std::string LID_DirectoryAllow = "LID_DirectoryAllow";
std::string LID_KeywordFilter = "LID_KeywordFilter";
std::string LID_ShellCodeProtect = "LID_ShellCodeProtect";
std::string LID_DirectoryTransversal = "LID_DirectoryTransversal";
std::string LID_EncodingAbuse = "LID_EncodingAbuse";
std::string LID_SQLInjectionFilter = "LID_SQLInjectionFilter";
std::string LID_Insert = "LID_Insert";
std::string LID_Delete = "LID_Delete";
std::string LID_SelectAll = "LID_SelectAll";
std::string LID_CancelAll = "LID_CancelAll";
std::string LID_SaveConfig = "LID_SaveConfig";
std::string LID_MethodName = "LID_MethodName";
std::string LID_KeywordString = "LID_KeywordString";
std::string LID_SQLInjectionString = "LID_SQLInjectionString";
std::string LID_BufferOverflowLimit = "LID_BufferOverflowLimit";
std::string LID_MaxLength = "LID_MaxLength";
std::string LID_Directory = "LID_Directory";
std::string LID_DomainName = "LID_DomainName";
std::string LID_QueryString = "LID_QueryString";
std::string LID_Header = "LID_Header";
std::string LID_PostData = "LID_PostData";
std::string LID_ProtectType = "LID_ProtectType";
std::string LID_Type = "LID_Type";
std::string LID_Msg_RestartIISForConfig = "LID_Msg_RestartIISForConfig";
// This default and the next one drop the "LID_" prefix that their keys carry. Both are restored by
// hand in ResetTexts.
std::string LID_LastUpdateDttm = "LastUpdateDttm";
std::string LID_CheckUpdateFreq = "CheckUpdateFreq";
std::string LID_CheckUpdate = "LID_CheckUpdate";
std::string LID_CheckOnStart = "LID_CheckOnStart";
// The everyday and weekly defaults are shortened forms of their keys, and ResetTexts also restores
// them by hand.
std::string LID_EverydayUpdate = "LID_Everyday";
std::string LID_WeeklyUpdate = "LID_Weekly";
std::string LID_NotCheckUpdate = "LID_NotCheckUpdate";
std::string LID_Time = "LID_Time";
std::string LID_Date = "LID_Date";
std::string LID_Sun = "LID_Sun";
std::string LID_Mon = "LID_Mon";
std::string LID_Tue = "LID_Tue";
std::string LID_Wed = "LID_Wed";
std::string LID_Thr = "LID_Thr";
std::string LID_Fri = "LID_Fri";
std::string LID_Sat = "LID_Sat";
std::string LID_SaveUpdateConfig = "LID_SaveUpdateConfig";
std::string LID_UpdateDttm = "LID_UpdateDttm";
std::string LID_UpdateFileName = "LID_UpdateFileName";
std::string LID_UpdateToVersion = "LID_UpdateToVersion";
std::string LID_Refresh = "LID_Refresh";
std::string LID_ClearUpdateLog = "LID_ClearUpdateLog";
std::string LID_UpdateConfigurationSaved = "LID_UpdateConfigurationSaved";
std::string LID_ConfirmClearUpdateLog = "LID_ConfirmClearUpdateLog";
std::string LID_AutoCompleteUpdate = "LID_AutoCompleteUpdate";
std::string LID_SaveAllBeforeUpdate = "LID_SaveAllBeforeUpdate";
std::string LID_UpdaterNotStarted = "LID_UpdaterNotStarted";
// These nine filter-type texts are the ones GetFilterTypeText returns for the codes C01 to C07,
// C09 and C10.
std::string LID_IVL_FILTER_TYPE_STR_BO = "LID_IVL_FILTER_TYPE_STR_BO";
std::string LID_IVL_FILTER_TYPE_STR_DIR = "LID_IVL_FILTER_TYPE_STR_DIR";
std::string LID_IVL_FILTER_TYPE_STR_EXPLOIT = "LID_IVL_FILTER_TYPE_STR_EXPLOIT";
std::string LID_IVL_FILTER_TYPE_STR_KW = "LID_IVL_FILTER_TYPE_STR_KW";
std::string LID_IVL_FILTER_TYPE_STR_METHOD = "LID_IVL_FILTER_TYPE_STR_METHOD";
std::string LID_IVL_FILTER_TYPE_STR_SC = "LID_IVL_FILTER_TYPE_STR_SC";
std::string LID_IVL_FILTER_TYPE_STR_SQL = "LID_IVL_FILTER_TYPE_STR_SQL";
std::string LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL =
    "LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL";
std::string LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE = "LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE";
std::string LID_File = "LID_File";
std::string LID_Edit = "LID_Edit";
std::string LID_View = "LID_View";
std::string LID_Execute = "LID_Execute";
std::string LID_ExploitProtect = "LID_ExploitProtect";
std::string LID_Exit = "LID_Exit";
std::string LID_FilterConfig = "LID_FilterConfig";
std::string LID_ProtectConfig = "LID_ProtectConfig";
std::string LID_SiteOperation = "LID_SiteOperation";
std::string LID_ProtectList = "LID_ProtectList";
std::string LID_ToolBar = "LID_ToolBar";
std::string LID_StatusBar = "LID_StatusBar";
std::string LID_ToolTips = "LID_ToolTips";
std::string LID_RunSM = "LID_RunSM";
std::string LID_Waiting = "LID_Waiting";
std::string LID_NewHTTPMethod = "LID_NewHTTPMethod";
std::string LID_NewKeyword = "LID_NewKeyword";
std::string LID_NewSQLInjection = "LID_NewSQLInjection";
std::string LID_LogFile = "LID_LogFile";
std::string LID_ConfirmExit = "LID_ConfirmExit";
std::string LID_Error = "LID_Error";
std::string LID_MsnPopUpTextPost = "LID_MsnPopUpTextPost";
std::string LID_MsnPopUpURL = "LID_MsnPopUpURL";
// This is the last text. A new one needs its global here, an entry in kKeys and a declaration in
// the header. If its default is not its key name, it also needs a restoring line in ResetTexts.
std::string LID_UpdaterfrmNoInstall = "LID_UpdaterfrmNoInstall";

namespace {

// Every key in reading order.
const auto kKeys = std::to_array<TLangKey>({
    {"LID_Setting", &LID_Setting},
    {"LID_ProtectedLog", &LID_ProtectedLog},
    {"LID_Update", &LID_Update},
    {"LID_Help", &LID_Help},
    {"LID_About", &LID_About},
    {"LID_VersionDesc", &LID_VersionDesc},
    {"LID_WhatRAZ", &LID_WhatRAZ},
    {"LID_LBAR_REGISTERSITE", &LID_LBAR_REGISTERSITE},
    {"LID_ProtectedParameter", &LID_ProtectedParameter},
    {"LID_LogList", &LID_LogList},
    {"LID_LogPrint", &LID_LogPrint},
    {"LID_ChartAnalysis", &LID_ChartAnalysis},
    {"LID_UpdateStatus", &LID_UpdateStatus},
    {"LID_ViewUpdateHistory", &LID_ViewUpdateHistory},
    {"LID_Feedback", &LID_Feedback},
    {"LID_FeedBackURL", &LID_FeedBackURL},
    {"LID_TrayIconOpenMenuItem", &LID_TrayIconOpenMenuItem},
    {"LID_TrayIconCloseMenuItem", &LID_TrayIconCloseMenuItem},
    {"LID_ConfirmSaveConfig", &LID_ConfirmSaveConfig},
    {"LID_ConfirmSaveLog", &LID_ConfirmSaveLog},
    {"LID_OK", &LID_OK},
    {"LID_Confirm", &LID_Confirm},
    {"LID_No", &LID_No},
    {"LID_Cancel", &LID_Cancel},
    {"LID_WhatRAZDesc", &LID_WhatRAZDesc},
    {"LID_AboutContent", &LID_AboutContent},
    {"LID_AboutCorvaneDesc", &LID_AboutCorvaneDesc},
    {"LID_MsnPopUpText", &LID_MsnPopUpText},
    {"LID_ProtectWeb", &LID_ProtectWeb},
    {"LID_StartProtect", &LID_StartProtect},
    {"LID_StopProtect", &LID_StopProtect},
    {"LID_RestartProtect", &LID_RestartProtect},
    {"LID_SystemRunning", &LID_SystemRunning},
    {"LID_InProtect", &LID_InProtect},
    {"LID_NoProtect", &LID_NoProtect},
    {"LID_InMonitor", &LID_InMonitor},
    {"LID_ConfigChangedTakeIn", &LID_ConfigChangedTakeIn},
    {"LID_ConfigChangedWriteOver", &LID_ConfigChangedWriteOver},
    {"LID_ProtectStatus", &LID_ProtectStatus},
    {"LID_NoProtectSiteList", &LID_NoProtectSiteList},
    {"LID_NoProtectSite", &LID_NoProtectSite},
    {"LID_ProtectWebList", &LID_ProtectWebList},
    {"LID_MsgDMNameNotExist", &LID_MsgDMNameNotExist},
    {"LID_BufferOverflowProtect", &LID_BufferOverflowProtect},
    {"LID_HttpMehodAllow", &LID_HttpMehodAllow},
    {"LID_DirectoryAllow", &LID_DirectoryAllow},
    {"LID_KeywordFilter", &LID_KeywordFilter},
    {"LID_ShellCodeProtect", &LID_ShellCodeProtect},
    {"LID_DirectoryTransversal", &LID_DirectoryTransversal},
    {"LID_EncodingAbuse", &LID_EncodingAbuse},
    {"LID_SQLInjectionFilter", &LID_SQLInjectionFilter},
    {"LID_Insert", &LID_Insert},
    {"LID_Delete", &LID_Delete},
    {"LID_SelectAll", &LID_SelectAll},
    {"LID_CancelAll", &LID_CancelAll},
    {"LID_SaveConfig", &LID_SaveConfig},
    {"LID_MethodName", &LID_MethodName},
    {"LID_KeywordString", &LID_KeywordString},
    {"LID_SQLInjectionString", &LID_SQLInjectionString},
    {"LID_BufferOverflowLimit", &LID_BufferOverflowLimit},
    {"LID_MaxLength", &LID_MaxLength},
    {"LID_Directory", &LID_Directory},
    {"LID_DomainName", &LID_DomainName},
    {"LID_QueryString", &LID_QueryString},
    {"LID_Header", &LID_Header},
    {"LID_PostData", &LID_PostData},
    {"LID_ProtectType", &LID_ProtectType},
    {"LID_Type", &LID_Type},
    {"LID_Msg_RestartIISForConfig", &LID_Msg_RestartIISForConfig},
    {"LID_LastUpdateDttm", &LID_LastUpdateDttm},
    {"LID_CheckUpdateFreq", &LID_CheckUpdateFreq},
    {"LID_CheckUpdate", &LID_CheckUpdate},
    {"LID_CheckOnStart", &LID_CheckOnStart},
    {"LID_EverydayUpdate", &LID_EverydayUpdate},
    {"LID_WeeklyUpdate", &LID_WeeklyUpdate},
    {"LID_NotCheckUpdate", &LID_NotCheckUpdate},
    {"LID_Time", &LID_Time},
    {"LID_Date", &LID_Date},
    {"LID_Sun", &LID_Sun},
    {"LID_Mon", &LID_Mon},
    {"LID_Tue", &LID_Tue},
    {"LID_Wed", &LID_Wed},
    {"LID_Thr", &LID_Thr},
    {"LID_Fri", &LID_Fri},
    {"LID_Sat", &LID_Sat},
    {"LID_SaveUpdateConfig", &LID_SaveUpdateConfig},
    {"LID_UpdateDttm", &LID_UpdateDttm},
    {"LID_UpdateFileName", &LID_UpdateFileName},
    {"LID_UpdateToVersion", &LID_UpdateToVersion},
    {"LID_Refresh", &LID_Refresh},
    {"LID_ClearUpdateLog", &LID_ClearUpdateLog},
    {"LID_UpdateConfigurationSaved", &LID_UpdateConfigurationSaved},
    {"LID_ConfirmClearUpdateLog", &LID_ConfirmClearUpdateLog},
    {"LID_AutoCompleteUpdate", &LID_AutoCompleteUpdate},
    {"LID_SaveAllBeforeUpdate", &LID_SaveAllBeforeUpdate},
    {"LID_UpdaterNotStarted", &LID_UpdaterNotStarted},
    {"LID_IVL_FILTER_TYPE_STR_BO", &LID_IVL_FILTER_TYPE_STR_BO},
    {"LID_IVL_FILTER_TYPE_STR_DIR", &LID_IVL_FILTER_TYPE_STR_DIR},
    {"LID_IVL_FILTER_TYPE_STR_EXPLOIT", &LID_IVL_FILTER_TYPE_STR_EXPLOIT},
    {"LID_IVL_FILTER_TYPE_STR_KW", &LID_IVL_FILTER_TYPE_STR_KW},
    {"LID_IVL_FILTER_TYPE_STR_METHOD", &LID_IVL_FILTER_TYPE_STR_METHOD},
    {"LID_IVL_FILTER_TYPE_STR_SC", &LID_IVL_FILTER_TYPE_STR_SC},
    {"LID_IVL_FILTER_TYPE_STR_SQL", &LID_IVL_FILTER_TYPE_STR_SQL},
    {"LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL",
     &LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL},
    {"LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE", &LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE},
    {"LID_File", &LID_File},
    {"LID_Edit", &LID_Edit},
    {"LID_View", &LID_View},
    {"LID_Execute", &LID_Execute},
    {"LID_ExploitProtect", &LID_ExploitProtect},
    {"LID_Exit", &LID_Exit},
    {"LID_FilterConfig", &LID_FilterConfig},
    {"LID_ProtectConfig", &LID_ProtectConfig},
    {"LID_SiteOperation", &LID_SiteOperation},
    {"LID_ProtectList", &LID_ProtectList},
    {"LID_ToolBar", &LID_ToolBar},
    {"LID_StatusBar", &LID_StatusBar},
    {"LID_ToolTips", &LID_ToolTips},
    {"LID_RunSM", &LID_RunSM},
    {"LID_Waiting", &LID_Waiting},
    {"LID_NewHTTPMethod", &LID_NewHTTPMethod},
    {"LID_NewKeyword", &LID_NewKeyword},
    {"LID_NewSQLInjection", &LID_NewSQLInjection},
    {"LID_LogFile", &LID_LogFile},
    {"LID_ConfirmExit", &LID_ConfirmExit},
    {"LID_Error", &LID_Error},
    {"LID_MsnPopUpTextPost", &LID_MsnPopUpTextPost},
    {"LID_MsnPopUpURL", &LID_MsnPopUpURL},
    {"LID_UpdaterfrmNoInstall", &LID_UpdaterfrmNoInstall},
});

}  // namespace

// The span covers kKeys, whose length std::to_array derives from the entries, so adding an entry
// lengthens it with no count to edit. kKeys has static storage, so the span stays valid for the
// whole run. The entries are const, but each Text points to a writable global.
std::span<const TLangKey> Keys() { return kKeys; }

// Two passes restore the startup state. The loop copies every key name into its text, then eight
// assignments overwrite the texts whose initializer is not their key name. Example: the loop sets
// LID_OK to "LID_OK", and the next line replaces it with "OK", matching its initializer.
void ResetTexts() {
  for (const TLangKey& key : kKeys) *key.Text = key.Name;
  // These eight lines cover exactly the texts defined above with a default other than their key
  // name. Dropping one leaves that text showing its key name after a reset, and changing an
  // initializer above needs the same change here.
  LID_OK = "OK";
  LID_AboutContent = "";
  LID_BufferOverflowProtect = "LID_BufferOverflow";
  LID_StopProtect = "LID_Stop_Protect";
  LID_EverydayUpdate = "LID_Everyday";
  LID_WeeklyUpdate = "LID_Weekly";
  LID_LastUpdateDttm = "LastUpdateDttm";
  LID_CheckUpdateFreq = "CheckUpdateFreq";
}

// Builds a small code-to-text table on each call and scans it. Nothing is cached, so a language
// file read since the last call shows up in the next result.
std::string GetFilterTypeText(std::string_view code) {
  // The table holds addresses of the globals rather than copies, which is why the answer tracks
  // the loaded texts. The codes run C01 to C07, then C09 and C10; "C08" has no entry and falls
  // through to the empty result.
  const std::array<std::pair<std::string_view, const std::string*>, 9> table = {{
      {"C01", &LID_IVL_FILTER_TYPE_STR_BO},
      {"C02", &LID_IVL_FILTER_TYPE_STR_DIR},
      {"C03", &LID_IVL_FILTER_TYPE_STR_EXPLOIT},
      {"C04", &LID_IVL_FILTER_TYPE_STR_KW},
      {"C05", &LID_IVL_FILTER_TYPE_STR_METHOD},
      {"C06", &LID_IVL_FILTER_TYPE_STR_SC},
      {"C07", &LID_IVL_FILTER_TYPE_STR_SQL},
      {"C09", &LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL},
      {"C10", &LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE},
  }};
  // A linear scan over nine entries with exact, case-sensitive string_view comparison. "C03"
  // yields the current LID_IVL_FILTER_TYPE_STR_EXPLOIT text, while "c03" or "C03 " match nothing.
  // The found text is copied into the returned std::string.
  for (const auto& [name, text] : table)
    if (name == code) return *text;
  // An unknown or empty code gives an empty string, which a caller cannot tell apart from a known
  // code whose text was loaded empty.
  return {};
}

}  // namespace ivlcc

// Reads only the "IVLCC" section. The ivlsm texts are untouched, including those that share a
// name, such as LID_Time.
void TMultiLangIVLCC::LoadLangFile(const std::string& fileName) {
  // kKeys sits in an unnamed namespace inside ivlcc and is reachable here only because this
  // definition is in the same source file.
  ReadLangSection(fileName, "IVLCC", ivlcc::kKeys);
}

}  // namespace ivl
