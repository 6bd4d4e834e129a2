/*
 * Holds the texts of the "IVLSM" language section as global strings in ivl::ivlsm, each starting
 * as its own key name, plus a fixed-length table of 122 entries that pairs every key name with the
 * address of its string. LoadLangFile hands the table to ReadLangSection, which writes texts
 * through those addresses. Keys exposes the table read-only, and ResetTexts copies each name back
 * into its text. Every default here equals its key, so restoring them needs no special cases, and
 * the namespace offers no code-to-text lookup.
 */
#include "console/texts/lang_ivlsm.h"

#include <array>

#include "core/lang/lang_section.h"

namespace ivl {

namespace ivlsm {

// Every initializer in this file repeats the variable's own name, and the table entry uses that
// same string, so the startup text and the reset text agree. Changing one of the two means
// changing the other.
std::string LID_MainFormCaption = "LID_MainFormCaption";
std::string LID_WebSite = "LID_WebSite";
// ivlsm::LID_Time is a separate global from ivlcc::LID_Time and is filled only from the "IVLSM"
// section, so the two can hold different texts at the same time.
std::string LID_Time = "LID_Time";
std::string LID_RemoteIP = "LID_RemoteIP";
// Shares its name with ivlcc::LID_Type and, like LID_Time, is kept apart by namespace. Code
// outside both namespaces must qualify which one it means.
std::string LID_Type = "LID_Type";
std::string LID_Message = "LID_Message";
std::string LID_LogListHint = "LID_LogListHint";
// LID_File, LID_Exit, LID_Edit, LID_Delete, LID_SelectAll, LID_CancelAll and LID_View also exist
// in ivlcc under the same key names. Loading one section never changes the other's copy.
std::string LID_File = "LID_File";
std::string LID_OpenFile = "LID_OpenFile";
std::string LID_SaveFile = "LID_SaveFile";
std::string LID_ChartAnalyze = "LID_ChartAnalyze";
std::string LID_Report = "LID_Report";
std::string LID_Exit = "LID_Exit";
std::string LID_Edit = "LID_Edit";
std::string LID_Delete = "LID_Delete";
std::string LID_SelectAll = "LID_SelectAll";
std::string LID_CancelAll = "LID_CancelAll";
std::string LID_View = "LID_View";
// Spelled LID_Toolbar and LID_Statusbar here, but LID_ToolBar and LID_StatusBar in ivlcc, so these
// are distinct keys and distinct variables.
std::string LID_Toolbar = "LID_Toolbar";
std::string LID_Statusbar = "LID_Statusbar";
std::string LID_ViewHint = "LID_ViewHint";
std::string LID_AdvancedSort = "LID_AdvancedSort";
// The hint texts from here on follow the same default rule. Nothing in this file treats a hint
// differently from a caption.
std::string LID_ChartBtnHint = "LID_ChartBtnHint";
std::string LID_ClrAllBtnHint = "LID_ClrAllBtnHint";
std::string LID_DelBtnHint = "LID_DelBtnHint";
std::string LID_OpenBtnHint = "LID_OpenBtnHint";
std::string LID_ReportBtnHint = "LID_ReportBtnHint";
std::string LID_SaveBtnHint = "LID_SaveBtnHint";
std::string LID_SelectAllBtnHint = "LID_SelectAllBtnHint";
std::string LID_ReloadBtnHint = "LID_ReloadBtnHint";
std::string LID_SortFormCaption = "LID_SortFormCaption";
std::string LID_SortFormDelBtnHint = "LID_SortFormDelBtnHint";
std::string LID_SortFormInsBtnHint = "LID_SortFormInsBtnHint";
std::string LID_SortFormUpBtnHint = "LID_SortFormUpBtnHint";
std::string LID_SortFormDownBtnHint = "LID_SortFormDownBtnHint";
std::string LID_SortFormDirBtnHint = "LID_SortFormDirBtnHint";
std::string LID_SortFormStaticText1Caption = "LID_SortFormStaticText1Caption";
std::string LID_SortFormStaticText2Caption = "LID_SortFormStaticText2Caption";
std::string LID_SortFormOkBtnCaption = "LID_SortFormOkBtnCaption";
std::string LID_SortFormCancelBtnCaption = "LID_SortFormCancelBtnCaption";
// The chart-form texts run from here to LID_chartFormFieldRadioGroupItemsStrings3. Their table
// entries keep the same order, which is the order ResetTexts walks and the order handed to
// ReadLangSection.
std::string LID_chartFormCaption = "LID_chartFormCaption";
std::string LID_chartFormChartOtherSliceText = "LID_chartFormChartOtherSliceText";
std::string LID_chartFormPanel1Caption = "LID_chartFormPanel1Caption";
// Names too long for one line wrap after the '='. The default is still the exact variable name,
// and the kKeys entry repeats that literal.
std::string LID_chartFormPanel1ChartStyleRadioGroupCaption =
    "LID_chartFormPanel1ChartStyleRadioGroupCaption";
// The numbered ItemsStrings keys are independent texts, one per suffix. The table lists them in
// suffix order, and no code here treats them as a list.
std::string LID_chartFormChartStyleRadioGroupItemsStrings0 =
    "LID_chartFormChartStyleRadioGroupItemsStrings0";
std::string LID_chartFormChartStyleRadioGroupItemsStrings1 =
    "LID_chartFormChartStyleRadioGroupItemsStrings1";
std::string LID_chartFormChartStyleRadioGroupItemsStrings2 =
    "LID_chartFormChartStyleRadioGroupItemsStrings2";
std::string LID_chartFormPanel1GroupBox2Caption = "LID_chartFormPanel1GroupBox2Caption";
std::string LID_chartFormPanel1GroupBox2Label1Caption = "LID_chartFormPanel1GroupBox2Label1Caption";
std::string LID_chartFormPanel1GroupBox2Label2Caption = "LID_chartFormPanel1GroupBox2Label2Caption";
std::string LID_chartFormPanel1GroupBox2FilterDateCheckBoxCaption =
    "LID_chartFormPanel1GroupBox2FilterDateCheckBoxCaption";
std::string LID_chartFormPanel1GroupBox2FilterIPCheckBoxCaption =
    "LID_chartFormPanel1GroupBox2FilterIPCheckBoxCaption";
std::string LID_chartFormPanel1GroupBox2FilterTypeCheckBoxCaption =
    "LID_chartFormPanel1GroupBox2FilterTypeCheckBoxCaption";
std::string LID_chartFormPanel1GroupBox2FilterServerCheckBoxCaption =
    "LID_chartFormPanel1GroupBox2FilterServerCheckBoxCaption";
std::string LID_chartFormPanel1GroupBox3Caption = "LID_chartFormPanel1GroupBox3Caption";
std::string LID_chartFormPanel1GroupBox3GenerateBtnCaption =
    "LID_chartFormPanel1GroupBox3GenerateBtnCaption";
std::string LID_chartFormPanel1GroupBox3ExitBtnCaption =
    "LID_chartFormPanel1GroupBox3ExitBtnCaption";
std::string LID_chartFormPanel1GroupBox3FieldRadioGroupCaption =
    "LID_chartFormPanel1GroupBox3FieldRadioGroupCaption";
// Four numbered items, 0 to 3, each with its own key and table entry.
std::string LID_chartFormFieldRadioGroupItemsStrings0 = "LID_chartFormFieldRadioGroupItemsStrings0";
std::string LID_chartFormFieldRadioGroupItemsStrings1 = "LID_chartFormFieldRadioGroupItemsStrings1";
std::string LID_chartFormFieldRadioGroupItemsStrings2 = "LID_chartFormFieldRadioGroupItemsStrings2";
std::string LID_chartFormFieldRadioGroupItemsStrings3 = "LID_chartFormFieldRadioGroupItemsStrings3";
// The log-delete texts include two numbered range items, 0 and 1, each a separate key.
std::string LID_LogDelFormCaption = "LID_LogDelFormCaption";
std::string LID_LogDelFormRangeRadioGroupCaption = "LID_LogDelFormRangeRadioGroupCaption";
std::string LID_LogDelFormRangeRadioGroupItemsStrings0 =
    "LID_LogDelFormRangeRadioGroupItemsStrings0";
std::string LID_LogDelFormRangeRadioGroupItemsStrings1 =
    "LID_LogDelFormRangeRadioGroupItemsStrings1";
std::string LID_LogDelFormExecBtnCaption = "LID_LogDelFormExecBtnCaption";
std::string LID_LogDelFormCancelBtnCaption = "LID_LogDelFormCancelBtnCaption";
// Each report-form key nests the names of the controls it labels, and the whole compound string is
// one key. No hierarchy is parsed anywhere in this file.
std::string LID_ReportFormCaption = "LID_ReportFormCaption";
std::string LID_ReportFormDCPageControl2DCPage5Caption =
    "LID_ReportFormDCPageControl2DCPage5Caption";
// ResetTexts writes the kKeys literal back into this text, not this initializer. For keys this
// long, the two must still match character for character, or reset and startup disagree.
std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel1Caption =
    "LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel1Caption";
std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel2Caption =
    "LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel2Caption";
std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData1Text =
    "LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData1Text";
std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel3Caption =
    "LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel3Caption";
std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel5Caption =
    "LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel5Caption";
std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel6Caption =
    "LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel6Caption";
std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData2Text =
    "LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData2Text";
std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel4Caption =
    "LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel4Caption";
std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel13Caption =
    "LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel13Caption";
std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1Caption =
    "LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1Caption";
std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRLabel7Caption =
    "LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRLabel7Caption";
std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData3Text =
    "LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData3Text";
std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel1Caption =
    "LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel1Caption";
std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel3Caption =
    "LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel3Caption";
std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData4Text =
    "LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData4Text";
std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel2Caption =
    "LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel2Caption";
std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1GroupLabelCaption =
    "LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1GroupLabelCaption";
std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand4Caption =
    "LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand4Caption";
std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand4SubTotalLabelCaption =
    "LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand4SubTotalLabelCaption";
std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupCaption =
    "LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupCaption";
std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings0 =
    "LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings0";
std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings1 =
    "LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings1";
std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1FlatButton1Caption =
    "LID_ReportFormDCPageControl2DCPage4FlatPanel1FlatButton1Caption";
std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1FlatButton2Caption =
    "LID_ReportFormDCPageControl2DCPage4FlatPanel1FlatButton2Caption";
std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1GroupRadioGroupCaption =
    "LID_ReportFormDCPageControl2DCPage4FlatPanel1GroupRadioGroupCaption";
// The frmLogPrint texts sit between report-form groups, and kKeys keeps them in that same
// position.
std::string LID_frmLogPrintByCatRadioGroupItemsStrings0 =
    "LID_frmLogPrintByCatRadioGroupItemsStrings0";
std::string LID_frmLogPrintByCatRadioGroupItemsStrings1 =
    "LID_frmLogPrintByCatRadioGroupItemsStrings1";
std::string LID_frmLogPrintByCatRadioGroupItemsStrings2 =
    "LID_frmLogPrintByCatRadioGroupItemsStrings2";
std::string LID_frmLogPrintByCatRadioGroupItemsStrings3 =
    "LID_frmLogPrintByCatRadioGroupItemsStrings3";
// These three header-label captions, and the ByCat items before them, use the frmLogPrint prefix
// rather than the ReportForm one, but belong to the same table.
std::string LID_frmLogPrintSettingHeaderLblCaption = "LID_frmLogPrintSettingHeaderLblCaption";
std::string LID_frmLogPrintFormatHeaderLblCaption = "LID_frmLogPrintFormatHeaderLblCaption";
std::string LID_frmLogPrintByCatHeaderLblCaption = "LID_frmLogPrintByCatHeaderLblCaption";
std::string LID_ReportFormDCPageControl2DCPage4FlatGroupBox1Caption =
    "LID_ReportFormDCPageControl2DCPage4FlatGroupBox1Caption";
std::string LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterDateCheckBoxCaption =
    "LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterDateCheckBoxCaption";
std::string LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterIPCheckBoxCaption =
    "LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterIPCheckBoxCaption";
std::string LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterTypeCheckBoxCaption =
    "LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterTypeCheckBoxCaption";
std::string LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterServerCheckBoxCaption =
    "LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterServerCheckBoxCaption";
// Spelled "Priview" in both the variable and its key. Correcting only one side would make the
// kKeys literal and the initializer differ.
std::string LID_frmLogPrintPriviewBtnHint = "LID_frmLogPrintPriviewBtnHint";
std::string LID_frmLogPrintPrintBtnHint = "LID_frmLogPrintPrintBtnHint";
// Two error messages. Like every text here, they read as their key until a language file supplies
// them.
std::string LID_MainFormFormatError = "LID_MainFormFormatError";
std::string LID_chartFormNoRecordError = "LID_chartFormNoRecordError";
// Seven filter-type texts, matching the first seven in ivlcc. This namespace has no
// directory-traversal or encoding-abuse text, and no function that maps a filter code to one of
// these.
std::string LID_IVL_FILTER_TYPE_STR_BO = "LID_IVL_FILTER_TYPE_STR_BO";
std::string LID_IVL_FILTER_TYPE_STR_DIR = "LID_IVL_FILTER_TYPE_STR_DIR";
std::string LID_IVL_FILTER_TYPE_STR_EXPLOIT = "LID_IVL_FILTER_TYPE_STR_EXPLOIT";
std::string LID_IVL_FILTER_TYPE_STR_KW = "LID_IVL_FILTER_TYPE_STR_KW";
std::string LID_IVL_FILTER_TYPE_STR_METHOD = "LID_IVL_FILTER_TYPE_STR_METHOD";
std::string LID_IVL_FILTER_TYPE_STR_SC = "LID_IVL_FILTER_TYPE_STR_SC";
std::string LID_IVL_FILTER_TYPE_STR_SQL = "LID_IVL_FILTER_TYPE_STR_SQL";
// The four override-dialog texts close both the list of globals and the table.
std::string LID_OverrideInsDlgLabel1Caption = "LID_OverrideInsDlgLabel1Caption";
std::string LID_OverrideInsDlgCaption = "LID_OverrideInsDlgCaption";
std::string LID_OverrideInsDlgOverrideBtnCaption = "LID_OverrideInsDlgOverrideBtnCaption";
// This is the last of the 122 texts, and kKeys has a fixed length of 122, so a new text needs a
// table entry and a higher count. Extra entries without raising the count fail to compile. Too few
// entries leave trailing default-constructed elements with no text behind them.
std::string LID_OverrideInsDlgInsBtnCaption = "LID_OverrideInsDlgInsBtnCaption";

namespace {

// Every key in reading order.
const std::array<TLangKey, 122> kKeys = {{
    {"LID_MainFormCaption", &LID_MainFormCaption},
    {"LID_WebSite", &LID_WebSite},
    {"LID_Time", &LID_Time},
    {"LID_RemoteIP", &LID_RemoteIP},
    {"LID_Type", &LID_Type},
    {"LID_Message", &LID_Message},
    {"LID_LogListHint", &LID_LogListHint},
    {"LID_File", &LID_File},
    {"LID_OpenFile", &LID_OpenFile},
    {"LID_SaveFile", &LID_SaveFile},
    {"LID_ChartAnalyze", &LID_ChartAnalyze},
    {"LID_Report", &LID_Report},
    {"LID_Exit", &LID_Exit},
    {"LID_Edit", &LID_Edit},
    {"LID_Delete", &LID_Delete},
    {"LID_SelectAll", &LID_SelectAll},
    {"LID_CancelAll", &LID_CancelAll},
    {"LID_View", &LID_View},
    {"LID_Toolbar", &LID_Toolbar},
    {"LID_Statusbar", &LID_Statusbar},
    {"LID_ViewHint", &LID_ViewHint},
    {"LID_AdvancedSort", &LID_AdvancedSort},
    {"LID_ChartBtnHint", &LID_ChartBtnHint},
    {"LID_ClrAllBtnHint", &LID_ClrAllBtnHint},
    {"LID_DelBtnHint", &LID_DelBtnHint},
    {"LID_OpenBtnHint", &LID_OpenBtnHint},
    {"LID_ReportBtnHint", &LID_ReportBtnHint},
    {"LID_SaveBtnHint", &LID_SaveBtnHint},
    {"LID_SelectAllBtnHint", &LID_SelectAllBtnHint},
    {"LID_ReloadBtnHint", &LID_ReloadBtnHint},
    {"LID_SortFormCaption", &LID_SortFormCaption},
    {"LID_SortFormDelBtnHint", &LID_SortFormDelBtnHint},
    {"LID_SortFormInsBtnHint", &LID_SortFormInsBtnHint},
    {"LID_SortFormUpBtnHint", &LID_SortFormUpBtnHint},
    {"LID_SortFormDownBtnHint", &LID_SortFormDownBtnHint},
    {"LID_SortFormDirBtnHint", &LID_SortFormDirBtnHint},
    {"LID_SortFormStaticText1Caption", &LID_SortFormStaticText1Caption},
    {"LID_SortFormStaticText2Caption", &LID_SortFormStaticText2Caption},
    {"LID_SortFormOkBtnCaption", &LID_SortFormOkBtnCaption},
    {"LID_SortFormCancelBtnCaption", &LID_SortFormCancelBtnCaption},
    {"LID_chartFormCaption", &LID_chartFormCaption},
    {"LID_chartFormChartOtherSliceText", &LID_chartFormChartOtherSliceText},
    {"LID_chartFormPanel1Caption", &LID_chartFormPanel1Caption},
    {"LID_chartFormPanel1ChartStyleRadioGroupCaption",
     &LID_chartFormPanel1ChartStyleRadioGroupCaption},
    {"LID_chartFormChartStyleRadioGroupItemsStrings0",
     &LID_chartFormChartStyleRadioGroupItemsStrings0},
    {"LID_chartFormChartStyleRadioGroupItemsStrings1",
     &LID_chartFormChartStyleRadioGroupItemsStrings1},
    {"LID_chartFormChartStyleRadioGroupItemsStrings2",
     &LID_chartFormChartStyleRadioGroupItemsStrings2},
    {"LID_chartFormPanel1GroupBox2Caption", &LID_chartFormPanel1GroupBox2Caption},
    {"LID_chartFormPanel1GroupBox2Label1Caption", &LID_chartFormPanel1GroupBox2Label1Caption},
    {"LID_chartFormPanel1GroupBox2Label2Caption", &LID_chartFormPanel1GroupBox2Label2Caption},
    {"LID_chartFormPanel1GroupBox2FilterDateCheckBoxCaption",
     &LID_chartFormPanel1GroupBox2FilterDateCheckBoxCaption},
    {"LID_chartFormPanel1GroupBox2FilterIPCheckBoxCaption",
     &LID_chartFormPanel1GroupBox2FilterIPCheckBoxCaption},
    {"LID_chartFormPanel1GroupBox2FilterTypeCheckBoxCaption",
     &LID_chartFormPanel1GroupBox2FilterTypeCheckBoxCaption},
    {"LID_chartFormPanel1GroupBox2FilterServerCheckBoxCaption",
     &LID_chartFormPanel1GroupBox2FilterServerCheckBoxCaption},
    {"LID_chartFormPanel1GroupBox3Caption", &LID_chartFormPanel1GroupBox3Caption},
    {"LID_chartFormPanel1GroupBox3GenerateBtnCaption",
     &LID_chartFormPanel1GroupBox3GenerateBtnCaption},
    {"LID_chartFormPanel1GroupBox3ExitBtnCaption", &LID_chartFormPanel1GroupBox3ExitBtnCaption},
    {"LID_chartFormPanel1GroupBox3FieldRadioGroupCaption",
     &LID_chartFormPanel1GroupBox3FieldRadioGroupCaption},
    {"LID_chartFormFieldRadioGroupItemsStrings0", &LID_chartFormFieldRadioGroupItemsStrings0},
    {"LID_chartFormFieldRadioGroupItemsStrings1", &LID_chartFormFieldRadioGroupItemsStrings1},
    {"LID_chartFormFieldRadioGroupItemsStrings2", &LID_chartFormFieldRadioGroupItemsStrings2},
    {"LID_chartFormFieldRadioGroupItemsStrings3", &LID_chartFormFieldRadioGroupItemsStrings3},
    {"LID_LogDelFormCaption", &LID_LogDelFormCaption},
    {"LID_LogDelFormRangeRadioGroupCaption", &LID_LogDelFormRangeRadioGroupCaption},
    {"LID_LogDelFormRangeRadioGroupItemsStrings0", &LID_LogDelFormRangeRadioGroupItemsStrings0},
    {"LID_LogDelFormRangeRadioGroupItemsStrings1", &LID_LogDelFormRangeRadioGroupItemsStrings1},
    {"LID_LogDelFormExecBtnCaption", &LID_LogDelFormExecBtnCaption},
    {"LID_LogDelFormCancelBtnCaption", &LID_LogDelFormCancelBtnCaption},
    {"LID_ReportFormCaption", &LID_ReportFormCaption},
    {"LID_ReportFormDCPageControl2DCPage5Caption", &LID_ReportFormDCPageControl2DCPage5Caption},
    {"LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel1Caption",
     &LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel1Caption},
    {"LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel2Caption",
     &LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel2Caption},
    {"LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData1Text",
     &LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData1Text},
    {"LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel3Caption",
     &LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel3Caption},
    {"LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel5Caption",
     &LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel5Caption},
    {"LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel6Caption",
     &LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel6Caption},
    {"LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData2Text",
     &LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData2Text},
    {"LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel4Caption",
     &LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel4Caption},
    {"LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel13Caption",
     &LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel13Caption},
    {"LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1Caption",
     &LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1Caption},
    {"LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRLabel7Caption",
     &LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRLabel7Caption},
    {"LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData3Text",
     &LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData3Text},
    {"LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel1Caption",
     &LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel1Caption},
    {"LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel3Caption",
     &LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel3Caption},
    {"LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData4Text",
     &LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData4Text},
    {"LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel2Caption",
     &LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel2Caption},
    {"LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1GroupLabelCaption",
     &LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1GroupLabelCaption},
    {"LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand4Caption",
     &LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand4Caption},
    {"LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand4SubTotalLabelCaption",
     &LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand4SubTotalLabelCaption},
    {"LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupCaption",
     &LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupCaption},
    {"LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings0",
     &LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings0},
    {"LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings1",
     &LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings1},
    {"LID_ReportFormDCPageControl2DCPage4FlatPanel1FlatButton1Caption",
     &LID_ReportFormDCPageControl2DCPage4FlatPanel1FlatButton1Caption},
    {"LID_ReportFormDCPageControl2DCPage4FlatPanel1FlatButton2Caption",
     &LID_ReportFormDCPageControl2DCPage4FlatPanel1FlatButton2Caption},
    {"LID_ReportFormDCPageControl2DCPage4FlatPanel1GroupRadioGroupCaption",
     &LID_ReportFormDCPageControl2DCPage4FlatPanel1GroupRadioGroupCaption},
    {"LID_frmLogPrintByCatRadioGroupItemsStrings0", &LID_frmLogPrintByCatRadioGroupItemsStrings0},
    {"LID_frmLogPrintByCatRadioGroupItemsStrings1", &LID_frmLogPrintByCatRadioGroupItemsStrings1},
    {"LID_frmLogPrintByCatRadioGroupItemsStrings2", &LID_frmLogPrintByCatRadioGroupItemsStrings2},
    {"LID_frmLogPrintByCatRadioGroupItemsStrings3", &LID_frmLogPrintByCatRadioGroupItemsStrings3},
    {"LID_frmLogPrintSettingHeaderLblCaption", &LID_frmLogPrintSettingHeaderLblCaption},
    {"LID_frmLogPrintFormatHeaderLblCaption", &LID_frmLogPrintFormatHeaderLblCaption},
    {"LID_frmLogPrintByCatHeaderLblCaption", &LID_frmLogPrintByCatHeaderLblCaption},
    {"LID_ReportFormDCPageControl2DCPage4FlatGroupBox1Caption",
     &LID_ReportFormDCPageControl2DCPage4FlatGroupBox1Caption},
    {"LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterDateCheckBoxCaption",
     &LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterDateCheckBoxCaption},
    {"LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterIPCheckBoxCaption",
     &LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterIPCheckBoxCaption},
    {"LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterTypeCheckBoxCaption",
     &LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterTypeCheckBoxCaption},
    {"LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterServerCheckBoxCaption",
     &LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterServerCheckBoxCaption},
    {"LID_frmLogPrintPriviewBtnHint", &LID_frmLogPrintPriviewBtnHint},
    {"LID_frmLogPrintPrintBtnHint", &LID_frmLogPrintPrintBtnHint},
    {"LID_MainFormFormatError", &LID_MainFormFormatError},
    {"LID_chartFormNoRecordError", &LID_chartFormNoRecordError},
    {"LID_IVL_FILTER_TYPE_STR_BO", &LID_IVL_FILTER_TYPE_STR_BO},
    {"LID_IVL_FILTER_TYPE_STR_DIR", &LID_IVL_FILTER_TYPE_STR_DIR},
    {"LID_IVL_FILTER_TYPE_STR_EXPLOIT", &LID_IVL_FILTER_TYPE_STR_EXPLOIT},
    {"LID_IVL_FILTER_TYPE_STR_KW", &LID_IVL_FILTER_TYPE_STR_KW},
    {"LID_IVL_FILTER_TYPE_STR_METHOD", &LID_IVL_FILTER_TYPE_STR_METHOD},
    {"LID_IVL_FILTER_TYPE_STR_SC", &LID_IVL_FILTER_TYPE_STR_SC},
    {"LID_IVL_FILTER_TYPE_STR_SQL", &LID_IVL_FILTER_TYPE_STR_SQL},
    {"LID_OverrideInsDlgLabel1Caption", &LID_OverrideInsDlgLabel1Caption},
    {"LID_OverrideInsDlgCaption", &LID_OverrideInsDlgCaption},
    {"LID_OverrideInsDlgOverrideBtnCaption", &LID_OverrideInsDlgOverrideBtnCaption},
    {"LID_OverrideInsDlgInsBtnCaption", &LID_OverrideInsDlgInsBtnCaption},
}};

}  // namespace

// Returns a view over all 122 entries of the static kKeys, valid for the whole run. The entries
// are const, but each Text points to a writable global, so a caller that writes through it changes
// the stored text.
std::span<const TLangKey> Keys() { return kKeys; }

// A single pass is enough because each default equals its key name, unlike ivlcc::ResetTexts,
// which needs extra assignments. Example: after a load sets LID_WebSite to a translation, this
// call puts back "LID_WebSite".
void ResetTexts() {
  // A text whose default differs from its key name would need an explicit assignment after this
  // loop. Otherwise a reset would give a different text from startup.
  for (const TLangKey& key : kKeys) *key.Text = key.Name;
}

}  // namespace ivlsm

// Reads only the "IVLSM" section of the file into the ivlsm globals, and the ivlcc texts keep
// whatever they held.
void TMultiLangIVLSM::LoadLangFile(const std::string& fileName) {
  // kKeys is in an unnamed namespace inside ivlsm, and this member can name it only because both
  // are in this source file.
  ReadLangSection(fileName, "IVLSM", ivlsm::kKeys);
}

}  // namespace ivl
