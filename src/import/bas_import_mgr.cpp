/*
 * Carries pairs of old and new IDs into XML recordset files. ExtractValues splits a dictionary of
 * mappings into two lists; UpdateXMLFiles opens one file after another as a recordset, passes it
 * with both lists to ReplaceRSFieldValues and saves it only when that answers true. The lists are
 * tied together by position alone, so their length and order must stay the same on the way. The
 * working steps run inside try blocks that report a failure with the step number held in "line"
 * and then answer false or go on to the next file.
 */
#include "import/bas_import_mgr.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <unordered_map>

#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "data/xml_manip.h"
#include "records/value_mapping.h"
#include "support/string_manipulation.h"

namespace tw::basImportMgr {

namespace {

constexpr Long kLevelTrace = 128;

void Trace(const std::string& text) {
  ErrorReporter::Instance().ReportError(text, nullptr, kEventInformation, kLevelTrace);
}

template <class MakeText>
void TraceLazy(MakeText&& makeText) {
  // The function that makes the text is passed on, not the text, so nothing is put together here
  // for each mapping or row. The lambdas given to it capture locals by reference and hold good
  // only during the call.
  ErrorReporter::Instance().ReportLazy(std::forward<MakeText>(makeText), nullptr, kEventInformation,
                                       kLevelTrace);
}

// The old values by their text without regard to case: the position of the first element holding
// that text. Elements whose text is empty are left out (they never match).
std::unordered_map<std::string, std::size_t> PositionsOfOldValues(const List& oldValues) {
  std::unordered_map<std::string, std::size_t> positions;
  positions.reserve(oldValues.size());
  for (std::size_t i = 0; i < oldValues.size(); ++i) {
    const std::string text = basCTwStringManipulation::TwStrMan_VarToString(oldValues[i]);
    // try_emplace leaves a key that is already there alone: with the pairs 5 -> 7 and 5 -> 8, the
    // key "5" keeps position 0 and a 5 becomes 7. The key is case-folded, so a look-up must fold
    // its text too.
    if (!text.empty()) positions.try_emplace(FoldCase(text), i);
  }
  return positions;
}

// old <> new as the platform compares them; a comparison with Null is not "different".
bool Differ(const Variant& a, const Variant& b) {
  // No ordering means that the two could not be compared, as with Null; the answer is then false
  // and the caller leaves the old value in place.
  const std::optional<std::strong_ordering> order = Compare(a, b);
  return order.has_value() && *order != std::strong_ordering::equal;
}

}  // namespace

bool ExtractValues(const Dictionary& dictMappings, Variant& varOldValues, Variant& varNewValues) {
  int line = 0;
  try {
    line = 10;
    const List items = dictMappings.Items();
    if (items.empty()) return true;

    line = 20;
    // Both lists get their full size at once, so an item skipped below still takes up its position
    // and the pairs after it stay aligned.
    List oldValues(items.size());
    List newValues(items.size());
    const StringTools& strings = StringTools::Instance();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::shared_ptr<CTwValueMapping> mapping = items[i].ObjectAs<CTwValueMapping>();
      if (!mapping) continue;
      TraceLazy([&] {
        return "[ExtractValues] Mapping old value '" + strings.ToString(mapping->OldValue()) + "' to '" +
               strings.ToString(mapping->NewValue()) + "'.";
      });
      oldValues[i] = mapping->OldValue();
      newValues[i] = mapping->NewValue();
    }

    line = 30;
    // The results are handed over only after the loop has finished, so a failure while reading the
    // mappings leaves the caller's variants untouched.
    varOldValues = Variant(std::move(oldValues));
    varNewValues = Variant(std::move(newValues));
    return true;
  } catch (...) {
    ReportCaught(fmt::format(".ExtractValues, @Line#{}", line));
    return false;
  }
}

void UpdateXMLFiles(const Variant& arrOldValues, const Variant& arrNewValues, const Variant& arrXMLFiles,
                    const std::string& strFolder, const std::string& strFieldName, bool /*blnTemplate*/,
                    const std::string& strWhereClause, bool blnManyValues) {
  if (!arrXMLFiles.IsList()) return;
  const StringTools& strings = StringTools::Instance();
  FileTools& files = FileTools::Instance();
  Trace("[UpdateXMLFiles] Files to update: '" + std::to_string(arrXMLFiles.UBound()));
  std::unique_ptr<CTwXMLManip> xml;
  for (const Variant& element : arrXMLFiles.AsList()) {
    // The step, the recordset and the path belong to one file and are declared ahead of the try,
    // so that the handler can name the step and close the recordset.
    int line = 0;
    ado::RecordsetPtr rs;
    std::string file;
    try {
      line = 10;
      const std::string name = strings.ToString(element);
      Trace("[UpdateXMLFiles] Processing  '" + name);
      if (Trim(name).empty()) continue;

      line = 20;
      file = files.BuildPath(strFolder, name);
      if (!files.FileExists(file, true)) {
        Trace("[UpdateXMLFiles] Template '" + file + "' didn't exist.");
        continue;
      }

      line = 30;
      Trace("[UpdateXMLFiles] Opening as RS: " + file);
      // Made at the first file that exists and then shared by the later ones; a list without any
      // existing file never creates it.
      if (!xml) xml = std::make_unique<CTwXMLManip>();
      rs = xml->OpenXMLToRS(file, true, 1);
      if (!rs || rs->State() != ado::adStateOpen) {
        ErrorReporter::Instance().ReportError(
            fmt::format(
                ".UpdateXMLFiles, @ Line #{}: '{}' could not be read; its references to the old IDs stay",
                line, file),
            nullptr, kEventWarning, 1);
        continue;
      }

      line = 40;
      // False covers both "no row changed" and a failure already reported in there. In either case
      // the file is neither backed up nor saved, so a partly changed recordset is dropped.
      if (ReplaceRSFieldValues(arrOldValues, arrNewValues, rs, strFieldName, strWhereClause, blnManyValues)) {
        line = 50;
        // A copy of the old file is kept; the old file itself goes only when the save has written
        // the new one whole and renamed it over the old.
        files.BackupFile(file, "");
        Trace("[UpdateXMLFiles] SaveRSToXML is about to be called for " + file);
        line = 60;
        if (!xml->SaveRSToXML(rs, file, true, false, 1)) {
          ErrorReporter::Instance().ReportError(
              fmt::format(".UpdateXMLFiles, @ Line #{}: '{}' could not be saved; it keeps its old content",
                          line, file),
              nullptr, kEventWarning, 1);
        }
      } else {
        Trace("[UpdateXMLFiles] Nothing has been replaced.");
      }

      line = 70;
      RecordsetTools::Instance().CloseRecordset(rs);
    } catch (...) {
      // This file keeps its old content; the next one is still rewritten.
      ReportCaught(fmt::format(".UpdateXMLFiles, @ Line #{}", line));
      RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    }
  }
}

bool ReplaceRSFieldValues(const Variant& arrOldValues, const Variant& arrNewValues,
                          const ado::RecordsetPtr& rs, const std::string& strFieldName,
                          const std::string& strWhereClause, bool blnManyValues) {
  int line = 0;
  try {
    line = 10;
    if (!rs || !arrOldValues.IsList() || !arrNewValues.IsList()) return false;
    // A position found in the old list is used unchecked as an index into the new one, so lists of
    // different length must be turned away here.
    if (arrOldValues.UBound() != arrNewValues.UBound()) {
      ErrorReporter::Instance().ReportError(
          "The arrNewValues and arrOldValues arrays must have the same length.", nullptr, kEventWarning, 1);
      return false;
    }
    if (!FieldExistsInRS(rs, strFieldName)) return false;

    line = 20;
    const List& oldValues = arrOldValues.AsList();
    const List& newValues = arrNewValues.AsList();
    const std::unordered_map<std::string, std::size_t> positions = PositionsOfOldValues(oldValues);
    if (!strWhereClause.empty()) rs->SetFilter(Variant(strWhereClause));

    line = 30;
    const StringTools& strings = StringTools::Instance();
    bool result = false;
    // The reference is taken once, ahead of the loop; a recordset field gives the value of the
    // current row, so it follows each MoveNext.
    ado::Field& field = rs->GetFields().Item(strFieldName);
    while (!rs->Eof()) {
      const Variant value = field.Value();
      if (!value.IsNull()) {
        const std::string current = strings.ToString(value);
        // A single value is treated as a list of one part, so both kinds of field share the loop
        // below. With the pair 5 -> 7, "5;8" becomes "7;8" when blnManyValues is set; otherwise
        // the whole text "5;8" is looked up and 5 does not match it.
        List parts = blnManyValues ? SplitText(current, ";", false) : List{Variant(current)};
        for (Variant& part : parts) {
          const std::string text = part.Str();
          if (text.empty()) continue;
          const auto found = positions.find(FoldCase(text));
          if (found == positions.end()) continue;
          const std::size_t p = found->second;
          // A pair whose values are equal, or whose new value is Null, replaces nothing.
          if (!Differ(oldValues[p], newValues[p])) continue;
          const std::string replacement = strings.ToString(newValues[p]);
          TraceLazy([&] {
            return "[ReplaceRSFieldValues] Replacing '" + strFieldName + "' old value '" + text + "' with '" +
                   replacement + "'";
          });
          part = Variant(replacement);
        }
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
          if (i > 0) joined += ";";
          joined += parts[i].Str();
        }
        // The row is written only when its whole text has changed, and only such a row makes the
        // result true and so leads to a save.
        if (joined != current) {
          TraceLazy([&] {
            return "[ReplaceRSFieldValues] Replacing '" + strFieldName + "' old value '" + current +
                   "' with '" + joined + "'";
          });
          field.SetValue(Variant(joined));
          rs->Update();
          result = true;
        }
      }
      rs->MoveNext();
    }

    line = 40;
    // The filter hides the rows it does not select; it is lifted so that the caller goes on to
    // save the full recordset.
    rs->SetFilter(Variant());
    return result;
  } catch (...) {
    ReportCaught(fmt::format(".ReplaceRSFieldValues, @ Line #{}", line));
    return false;
  }
}

}  // namespace tw::basImportMgr
