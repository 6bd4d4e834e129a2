// The console text table: the texts of the console outside the attack-log pages (section "IVLCC").
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/lang/lang_section.h"
#include "core/lang/multi_lang.h"

namespace ivl {

// Reads the section "IVLCC" of a language file into the texts below.
class TMultiLangIVLCC : public TMultiLang {
 public:
  // Overrides the TMultiLang member by passing the ivlcc key table, with the section name "IVLCC",
  // to ReadLangSection. Calling it again with another file replaces the ivlcc texts once more, and
  // the ivlsm texts are not touched.
  void LoadLangFile(const std::string& fileName) override;
};

namespace ivlcc {

// One text per key, named like its key. Each holds its built-in default until a language
// file is read; a key missing from the file then reads as the empty text.
extern std::string LID_Setting;
extern std::string LID_ProtectedLog;
extern std::string LID_Update;
extern std::string LID_Help;
extern std::string LID_About;
extern std::string LID_VersionDesc;
extern std::string LID_WhatRAZ;
extern std::string LID_LBAR_REGISTERSITE;
extern std::string LID_ProtectedParameter;
extern std::string LID_LogList;
extern std::string LID_LogPrint;
extern std::string LID_ChartAnalysis;
extern std::string LID_UpdateStatus;
extern std::string LID_ViewUpdateHistory;
extern std::string LID_Feedback;
extern std::string LID_FeedBackURL;
extern std::string LID_TrayIconOpenMenuItem;
extern std::string LID_TrayIconCloseMenuItem;
extern std::string LID_ConfirmSaveConfig;
extern std::string LID_ConfirmSaveLog;
// Starts as "OK", not as its key name "LID_OK".
extern std::string LID_OK;
extern std::string LID_Confirm;
extern std::string LID_No;
extern std::string LID_Cancel;
extern std::string LID_WhatRAZDesc;
// The one text whose built-in default is empty.
extern std::string LID_AboutContent;
extern std::string LID_AboutCorvaneDesc;
extern std::string LID_MsnPopUpText;
extern std::string LID_ProtectWeb;
extern std::string LID_StartProtect;
// The default is "LID_Stop_Protect", spelled with an extra underscore.
extern std::string LID_StopProtect;
extern std::string LID_RestartProtect;
extern std::string LID_SystemRunning;
extern std::string LID_InProtect;
extern std::string LID_NoProtect;
extern std::string LID_InMonitor;
extern std::string LID_ConfigChangedTakeIn;
extern std::string LID_ConfigChangedWriteOver;
extern std::string LID_ProtectStatus;
extern std::string LID_NoProtectSiteList;
extern std::string LID_NoProtectSite;
extern std::string LID_ProtectWebList;
extern std::string LID_MsgDMNameNotExist;
// The default is "LID_BufferOverflow", shorter than the key.
extern std::string LID_BufferOverflowProtect;
extern std::string LID_HttpMehodAllow;
extern std::string LID_DirectoryAllow;
extern std::string LID_KeywordFilter;
extern std::string LID_ShellCodeProtect;
extern std::string LID_DirectoryTransversal;
extern std::string LID_EncodingAbuse;
extern std::string LID_SQLInjectionFilter;
extern std::string LID_Insert;
extern std::string LID_Delete;
extern std::string LID_SelectAll;
extern std::string LID_CancelAll;
extern std::string LID_SaveConfig;
extern std::string LID_MethodName;
extern std::string LID_KeywordString;
extern std::string LID_SQLInjectionString;
extern std::string LID_BufferOverflowLimit;
extern std::string LID_MaxLength;
extern std::string LID_Directory;
extern std::string LID_DomainName;
extern std::string LID_QueryString;
extern std::string LID_Header;
extern std::string LID_PostData;
extern std::string LID_ProtectType;
extern std::string LID_Type;
extern std::string LID_Msg_RestartIISForConfig;
// This text and LID_CheckUpdateFreq default to their key without the "LID_" prefix.
extern std::string LID_LastUpdateDttm;
extern std::string LID_CheckUpdateFreq;
extern std::string LID_CheckUpdate;
extern std::string LID_CheckOnStart;
// The default is "LID_Everyday", and "LID_Weekly" for the next one.
extern std::string LID_EverydayUpdate;
extern std::string LID_WeeklyUpdate;
extern std::string LID_NotCheckUpdate;
// A different variable from ivlsm::LID_Time. Each section fills its own copy, so the same key can
// read differently in each.
extern std::string LID_Time;
extern std::string LID_Date;
extern std::string LID_Sun;
extern std::string LID_Mon;
extern std::string LID_Tue;
extern std::string LID_Wed;
extern std::string LID_Thr;
extern std::string LID_Fri;
extern std::string LID_Sat;
extern std::string LID_SaveUpdateConfig;
extern std::string LID_UpdateDttm;
extern std::string LID_UpdateFileName;
extern std::string LID_UpdateToVersion;
extern std::string LID_Refresh;
extern std::string LID_ClearUpdateLog;
extern std::string LID_UpdateConfigurationSaved;
extern std::string LID_ConfirmClearUpdateLog;
extern std::string LID_AutoCompleteUpdate;
extern std::string LID_SaveAllBeforeUpdate;
extern std::string LID_UpdaterNotStarted;
// The nine LID_IVL_FILTER_TYPE_STR texts from here on back GetFilterTypeText. The ivlsm namespace
// defines only the first seven of them, as its own separate globals.
extern std::string LID_IVL_FILTER_TYPE_STR_BO;
extern std::string LID_IVL_FILTER_TYPE_STR_DIR;
extern std::string LID_IVL_FILTER_TYPE_STR_EXPLOIT;
extern std::string LID_IVL_FILTER_TYPE_STR_KW;
extern std::string LID_IVL_FILTER_TYPE_STR_METHOD;
extern std::string LID_IVL_FILTER_TYPE_STR_SC;
extern std::string LID_IVL_FILTER_TYPE_STR_SQL;
extern std::string LID_IVL_FILTER_TYPE_STR_DIRECTORY_TRANSVERSAL;
extern std::string LID_IVL_FILTER_TYPE_STR_ENCODING_ABUSE;
// LID_File, LID_Edit, LID_View and LID_Exit have namesakes in ivlsm, which are separate globals
// filled from the other section.
extern std::string LID_File;
extern std::string LID_Edit;
extern std::string LID_View;
extern std::string LID_Execute;
extern std::string LID_ExploitProtect;
extern std::string LID_Exit;
extern std::string LID_FilterConfig;
extern std::string LID_ProtectConfig;
extern std::string LID_SiteOperation;
extern std::string LID_ProtectList;
// Capitalised differently from ivlsm::LID_Toolbar, as LID_StatusBar is from ivlsm::LID_Statusbar.
// Each pair consists of unrelated keys in different sections.
extern std::string LID_ToolBar;
extern std::string LID_StatusBar;
extern std::string LID_ToolTips;
extern std::string LID_RunSM;
extern std::string LID_Waiting;
extern std::string LID_NewHTTPMethod;
extern std::string LID_NewKeyword;
extern std::string LID_NewSQLInjection;
extern std::string LID_LogFile;
extern std::string LID_ConfirmExit;
extern std::string LID_Error;
extern std::string LID_MsnPopUpTextPost;
extern std::string LID_MsnPopUpURL;
extern std::string LID_UpdaterfrmNoInstall;

// Puts every text back to its built-in default.
void ResetTexts();

// Every key with its text, in reading order.
std::span<const TLangKey> Keys();

// The attack-type text of a filter code ("C01" ... "C10", compared exactly); "" for any other.
std::string GetFilterTypeText(std::string_view code);

}  // namespace ivlcc
}  // namespace ivl
