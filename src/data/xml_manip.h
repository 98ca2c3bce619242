// XML recordset files: the rows of one table in the persisted recordset format. CTwXMLManip is the
// only place where these files are opened and saved; the rest of the program works with plain text
// while the files keep free text encoded (encode type 1: StringTools::EncodeText, type 6:
// StringTools::EncodeText2).
//
// A value takes part in encoding and decoding only when it sits in a text column, is not Null, is
// not numeric, does not convert to a Boolean (True, False), is not a date and its text is not empty:
// numbers, Boolean words and dates written as text stay as they are, as does every value of a
// column that is not a text column.
//
// A saved file holds the rows as they stand (the recordset's current view, current values), not
// the recordset's pending changes: the encoding itself changes the rows, and a file of pending
// changes would carry every such text twice, its unencoded copy as the row's original (which XML
// cannot carry at all when it holds a control character).
//
// Saving is all or nothing: the new text is written to a temporary file in the target's folder and
// renamed over the target only when it was written whole (the old file stays when anything fails,
// a full disk or a read-only folder included). A save with encoding encodes every record, wherever
// the recordset stands. When the encoded form of a text is longer than its column allows, the text
// stays decoded if decoding it again gives it back unchanged (the warning of SetFieldValue2 says
// so); otherwise it is stored encoded all the same, with a warning, because a decoded "~0D" would
// come back as a line break on the next open.
//
// Reports (ErrorReporter): failures with the error object, event type 2 and level 1, source
// "CTwXMLManip." + the procedure (see xml_manip.cpp for the exact texts).
#pragma once

#include <string_view>

#include "core/variant.h"
#include "platform/adodb/recordset.h"

namespace tw {

class CTwXMLManip {
 public:
  // The file's rows as an updatable client-side recordset (dynamic cursor, optimistic locking, no
  // connection), decoded when blnDecode is set. A recordset that was never opened when the file
  // does not exist (no report); nullptr after a failure (reported).
  ado::RecordsetPtr OpenXMLToRS(std::string_view strSourcePath, bool blnDecode = true,
                                Long lngEncodeType = 1);

  // Writes the open recordset to the file (replaced): every record encoded first when blnEncode is
  // set (the caller's recordset then holds the encoded values and stands on its first record), a
  // backup copy of the old file kept first when blnBackupFile is set (a failed backup abandons the
  // save). The text is UTF-8 without a byte-order mark. True when the file holds the recordset;
  // false after a failure (reported), the old file being left as it was.
  bool SaveRSToXML(const ado::RecordsetPtr& rsXML, std::string_view strSourcePath, bool blnEncode = true,
                   bool blnBackupFile = false, Long lngEncodeType = 1);

  // The same for the rows of a forward-only stream (Recordset::OpenStream) from its current record
  // on, a table too large to hold: the rows are taken a block at a time, each block encoded as
  // SaveRSToXML encodes a recordset, so that the file is the one SaveRSToXML writes while only one
  // block is held. Failures are reported as "CTwXMLManip.SaveStreamToXML. @Line#" and the step.
  bool SaveStreamToXML(const ado::RecordsetPtr& rsStream, std::string_view strSourcePath,
                       bool blnEncode = true, bool blnBackupFile = false, Long lngEncodeType = 1);

 private:
  friend struct CTwXMLManipProbe;  // tests reach the private steps through it

  class EncodeWalk;
  bool DecodeRecordset(const ado::RecordsetPtr& rs, Long lngEncodeType);
  // Encodes from the current record to the end, then moves to the first record.
  bool EncodeRecordset(const ado::RecordsetPtr& rs, Long lngEncodeType);
  bool DecodeField(ado::Field& field, Long lngEncodeType);
  bool EncodeField(ado::Field& field, Long lngEncodeType);
  bool UpdateField(ado::Field* field);
  bool IsBooleanValue(const Variant& value);
  // Keeps a backup copy of the file (FileTools::BackupFile, its default place). True when a copy
  // was made, false when there is no file; a copy that cannot be made raises its error again.
  bool BackupXMLFile(std::string_view path);
};

}  // namespace tw
