// The log-page text table: the texts of the attack-log list, reports and charts (section "IVLSM").
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/lang/lang_section.h"
#include "core/lang/multi_lang.h"

namespace ivl {

// Reads the section "IVLSM" of a language file into the texts below.
class TMultiLangIVLSM : public TMultiLang {
 public:
  // Fills the ivlsm texts from the file's section "IVLSM", key by key in the order of Keys(). Only
  // this table's strings change. A key missing from the file, or a missing section, leaves its
  // text empty, and an empty element such as <LID_Time/> also gives the empty text. A key holding
  // child elements raises EXMLDocError: the keys read before it keep the file's values, while it
  // and the keys after it keep what they held before the call.
  void LoadLangFile(const std::string& fileName) override;
};

namespace ivlsm {

// One text per key, named like its key. Each holds its built-in default until a language
// file is read; a key missing from the file then reads as the empty text.
extern std::string LID_MainFormCaption;
// LID_WebSite is read second, after LID_MainFormCaption. In both shipped language files, it and
// every other text here are non-empty and differ from their key name.
extern std::string LID_WebSite;
// Its default is "LID_Time", and the shipped English file gives "Time". After a file without this
// key is read, it stays empty until ResetTexts puts the default back.
extern std::string LID_Time;
extern std::string LID_RemoteIP;
// If a file's LID_Type element holds child elements, the load raises at this key. The four texts
// before it already carry the file's values, while LID_Type and LID_Message keep their earlier
// ones.
extern std::string LID_Type;
extern std::string LID_Message;
extern std::string LID_LogListHint;
extern std::string LID_File;
extern std::string LID_OpenFile;
extern std::string LID_SaveFile;
extern std::string LID_ChartAnalyze;
extern std::string LID_Report;
extern std::string LID_Exit;
extern std::string LID_Edit;
extern std::string LID_Delete;
extern std::string LID_SelectAll;
extern std::string LID_CancelAll;
extern std::string LID_View;
extern std::string LID_Toolbar;
extern std::string LID_Statusbar;
extern std::string LID_ViewHint;
// Each load writes these strings in place, so a copy taken before the load keeps the old text,
// while a reference sees the new one.
extern std::string LID_AdvancedSort;
extern std::string LID_ChartBtnHint;
extern std::string LID_ClrAllBtnHint;
extern std::string LID_DelBtnHint;
extern std::string LID_OpenBtnHint;
extern std::string LID_ReportBtnHint;
// If the file lacks this key, this is the empty string. Text built around it, such as "" + hint +
// "?", then comes out as just "?".
extern std::string LID_SaveBtnHint;
extern std::string LID_SelectAllBtnHint;
extern std::string LID_ReloadBtnHint;
extern std::string LID_SortFormCaption;
extern std::string LID_SortFormDelBtnHint;
extern std::string LID_SortFormInsBtnHint;
extern std::string LID_SortFormUpBtnHint;
extern std::string LID_SortFormDownBtnHint;
extern std::string LID_SortFormDirBtnHint;
extern std::string LID_SortFormStaticText1Caption;
extern std::string LID_SortFormStaticText2Caption;
extern std::string LID_SortFormOkBtnCaption;
extern std::string LID_SortFormCancelBtnCaption;
extern std::string LID_chartFormCaption;
extern std::string LID_chartFormChartOtherSliceText;
extern std::string LID_chartFormPanel1Caption;
extern std::string LID_chartFormPanel1ChartStyleRadioGroupCaption;
// The suffixes 0, 1 and 2 mark three separate keys. Each is read from its own element and is left
// empty on its own when missing.
extern std::string LID_chartFormChartStyleRadioGroupItemsStrings0;
extern std::string LID_chartFormChartStyleRadioGroupItemsStrings1;
extern std::string LID_chartFormChartStyleRadioGroupItemsStrings2;
extern std::string LID_chartFormPanel1GroupBox2Caption;
extern std::string LID_chartFormPanel1GroupBox2Label1Caption;
extern std::string LID_chartFormPanel1GroupBox2Label2Caption;
extern std::string LID_chartFormPanel1GroupBox2FilterDateCheckBoxCaption;
extern std::string LID_chartFormPanel1GroupBox2FilterIPCheckBoxCaption;
extern std::string LID_chartFormPanel1GroupBox2FilterTypeCheckBoxCaption;
extern std::string LID_chartFormPanel1GroupBox2FilterServerCheckBoxCaption;
extern std::string LID_chartFormPanel1GroupBox3Caption;
extern std::string LID_chartFormPanel1GroupBox3GenerateBtnCaption;
extern std::string LID_chartFormPanel1GroupBox3ExitBtnCaption;
extern std::string LID_chartFormPanel1GroupBox3FieldRadioGroupCaption;
extern std::string LID_chartFormFieldRadioGroupItemsStrings0;
extern std::string LID_chartFormFieldRadioGroupItemsStrings1;
extern std::string LID_chartFormFieldRadioGroupItemsStrings2;
extern std::string LID_chartFormFieldRadioGroupItemsStrings3;
extern std::string LID_LogDelFormCaption;
extern std::string LID_LogDelFormRangeRadioGroupCaption;
extern std::string LID_LogDelFormRangeRadioGroupItemsStrings0;
extern std::string LID_LogDelFormRangeRadioGroupItemsStrings1;
extern std::string LID_LogDelFormExecBtnCaption;
extern std::string LID_LogDelFormCancelBtnCaption;
// The ReportForm texts each have a key of their own. Names that differ only in a trailing digit,
// such as QRLabel1 and QRLabel2, are different keys.
extern std::string LID_ReportFormCaption;
extern std::string LID_ReportFormDCPageControl2DCPage5Caption;
extern std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel1Caption;
extern std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel2Caption;
extern std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData1Text;
extern std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel3Caption;
extern std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel5Caption;
extern std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel6Caption;
extern std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRSysData2Text;
extern std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel4Caption;
extern std::string LID_ReportFormDCPageControl2DCPage5QuickRep1PageHeaderBand1QRLabel13Caption;
extern std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1Caption;
extern std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRLabel7Caption;
extern std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData3Text;
extern std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel1Caption;
extern std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel3Caption;
extern std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1QRSysData4Text;
extern std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1FieldLabel2Caption;
extern std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand1GroupLabelCaption;
extern std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand4Caption;
extern std::string LID_ReportFormDCPageControl2DCPage1QuickRep2QRBand4SubTotalLabelCaption;
extern std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupCaption;
extern std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings0;
extern std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1FormatRadioGroupItemsStrings1;
extern std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1FlatButton1Caption;
extern std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1FlatButton2Caption;
extern std::string LID_ReportFormDCPageControl2DCPage4FlatPanel1GroupRadioGroupCaption;
// The frmLogPrint texts carry a different prefix from the ReportForm texts around them, but they
// are read from the same IVLSM section.
extern std::string LID_frmLogPrintByCatRadioGroupItemsStrings0;
extern std::string LID_frmLogPrintByCatRadioGroupItemsStrings1;
extern std::string LID_frmLogPrintByCatRadioGroupItemsStrings2;
extern std::string LID_frmLogPrintByCatRadioGroupItemsStrings3;
extern std::string LID_frmLogPrintSettingHeaderLblCaption;
extern std::string LID_frmLogPrintFormatHeaderLblCaption;
extern std::string LID_frmLogPrintByCatHeaderLblCaption;
extern std::string LID_ReportFormDCPageControl2DCPage4FlatGroupBox1Caption;
extern std::string LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterDateCheckBoxCaption;
extern std::string LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterIPCheckBoxCaption;
extern std::string LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterTypeCheckBoxCaption;
extern std::string LID_ReportFormDCPageControl2DCPage4FlatGroupBox1FilterServerCheckBoxCaption;
extern std::string LID_frmLogPrintPriviewBtnHint;
extern std::string LID_frmLogPrintPrintBtnHint;
extern std::string LID_MainFormFormatError;
extern std::string LID_chartFormNoRecordError;
// These filter-type texts are variables of namespace ivlsm, filled only from the IVLSM section.
// They are separate from the like-named ivlcc strings that ivlcc::GetFilterTypeText looks up, and
// loading the ivlcc table leaves them untouched.
extern std::string LID_IVL_FILTER_TYPE_STR_BO;
extern std::string LID_IVL_FILTER_TYPE_STR_DIR;
extern std::string LID_IVL_FILTER_TYPE_STR_EXPLOIT;
extern std::string LID_IVL_FILTER_TYPE_STR_KW;
extern std::string LID_IVL_FILTER_TYPE_STR_METHOD;
extern std::string LID_IVL_FILTER_TYPE_STR_SC;
extern std::string LID_IVL_FILTER_TYPE_STR_SQL;
// The shipped files give every one of the OverrideInsDlg texts its own words in place of the
// default.
extern std::string LID_OverrideInsDlgLabel1Caption;
extern std::string LID_OverrideInsDlgCaption;
extern std::string LID_OverrideInsDlgOverrideBtnCaption;
// This is the last declared text. The tests expect Keys().size() to be 122, one entry per text in
// this namespace, so adding or removing a text means changing Keys() and that count together.
extern std::string LID_OverrideInsDlgInsBtnCaption;

// Puts every text back to its built-in default.
void ResetTexts();

// Every key with its text, in reading order.
std::span<const TLangKey> Keys();

}  // namespace ivlsm
}  // namespace ivl
