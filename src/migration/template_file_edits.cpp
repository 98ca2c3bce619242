#include "migration/template_file_edits.h"

#include "components/helpers/file_tools.h"
#include "components/helpers/number_tools.h"
#include "components/server/recordset_tools.h"
#include "core/error.h"
#include "data/record_copy.h"
#include "data/xml_manip.h"

namespace tw::basLUMToKelvra {

FileEdit EditRows(const std::string& file, const std::function<RowEdit(ado::Fields&)>& edit) {
  FileEdit result;
  if (!FileTools::Instance().FileExists(file, true)) return result;
  CTwXMLManip xml;
  ado::RecordsetPtr rs = xml.OpenXMLToRS(file, true, 1);
  if (!rs || rs->State() != ado::adStateOpen) {
    Raise(errnum::PathFileAccess, "basLUMToKelvra", "The file " + file + " could not be read");
  }
  try {
    for (; !rs->Eof(); rs->MoveNext()) {
      ++result.rows;
      switch (edit(rs->GetFields())) {
        case RowEdit::Keep:
          break;
        case RowEdit::Changed:
          rs->Update();
          ++result.changed;
          break;
        case RowEdit::LeaveOut:
          rs->Delete();
          ++result.leftOut;
          break;
      }
    }
    if ((result.changed > 0 || result.leftOut > 0) && !xml.SaveRSToXML(rs, file, true, false, 1)) {
      Raise(errnum::PathFileAccess, "basLUMToKelvra", "The file " + file + " could not be saved");
    }
    RecordsetTools::Instance().CloseRecordset(rs);
  } catch (...) {
    RecordsetTools::Instance().CloseRecordsetQuietly(rs);
    throw;
  }
  return result;
}

FileEdit FollowParents(const std::string& file, const std::string& column,
                       const std::unordered_map<Long, Long>& parents, bool rewrite,
                       const std::function<bool(Long)>& keepAsIs, bool keepNull) {
  const NumberTools& numbers = NumberTools::Instance();
  return EditRows(file, [&](ado::Fields& fields) {
    ado::Field* field = fields.Find(column);
    if (field == nullptr) return RowEdit::Keep;
    const Variant value = field->Value();
    if (value.IsNull() || value.IsEmpty()) return keepNull ? RowEdit::Keep : RowEdit::LeaveOut;
    const Long id = numbers.ToLong(value);
    if (keepAsIs && keepAsIs(id)) return RowEdit::Keep;
    const auto parent = parents.find(id);
    if (parent == parents.end()) return RowEdit::LeaveOut;
    if (!rewrite || parent->second == id) return RowEdit::Keep;
    field->SetValue(Variant(parent->second));
    return RowEdit::Changed;
  });
}

}  // namespace tw::basLUMToKelvra
