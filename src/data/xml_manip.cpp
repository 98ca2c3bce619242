#include "data/xml_manip.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "components/helpers/error_reporter.h"
#include "components/helpers/file_tools.h"
#include "components/helpers/string_tools.h"
#include "components/server/recordset_tools.h"
#include "core/disk_faults.h"
#include "core/error.h"
#include "core/text.h"
#include "data/record_copy.h"
#include "data/secret_columns.h"

namespace tw {

namespace {

constexpr const char* kClass = "CTwXMLManip";

bool IsTextColumn(ado::DataTypeEnum type) {
  switch (type) {
    case ado::adBSTR:
    case ado::adVariant:
    case ado::adChar:
    case ado::adWChar:
    case ado::adVarChar:
    case ado::adVarWChar:
    case ado::adLongVarChar:
    case ado::adLongVarWChar:
      return true;
    default:
      return false;
  }
}

// Error text of the last system call.
std::string SystemError(int error) {
  return std::strerror(error);
}

[[noreturn]] void RaiseFileError(int error, const std::string& what) {
  const Long number = error == ENOENT || error == ENOTDIR                   ? errnum::PathNotFound
                      : error == EACCES || error == EPERM || error == EROFS ? errnum::PermissionDenied
                                                                            : errnum::PathFileAccess;
  Raise(number, kClass, what + ": " + SystemError(error));
}

// Closes the descriptor and removes the temporary file unless it was handed over.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && diskfaults::Before(diskfaults::Effect::Remove, path_) == 0) ::unlink(path_.c_str());
  }
  TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
    other.path_.clear();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  void CloseChecked() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) RaiseFileError(errno, "Cannot write the file '" + path_ + "'");
  }
  void Release() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

// A new file beside the target, created exclusively (never an existing file or link), with the
// permissions a newly written file gets, or those of the file it replaces.
TempFile CreateTempBeside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const std::string base = target.filename().string();
  struct stat existing {};
  const bool replaces = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = fmt::format(".{}.tw-save-{}-{}", base, ::getpid(), counter.fetch_add(1));
    const std::string path = (folder / name).string();
    if (const int refused = diskfaults::Before(diskfaults::Effect::Create, path)) {
      RaiseFileError(refused, "Cannot write a new file in the folder '" + folder.string() + "'");
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      RaiseFileError(errno, "Cannot write a new file in the folder '" + folder.string() + "'");
    }
    TempFile temp(fd, path);
    if (replaces) {
      int error = diskfaults::Before(diskfaults::Effect::Attributes, path);
      if (error == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0) error = errno;
      if (error != 0) RaiseFileError(error, "Cannot set the permissions of '" + path + "'");
    }
    return temp;
  }
  Raise(errnum::FileAlreadyExists, kClass, "No temporary file name is free in '" + folder.string() + "'");
}

void WriteAll(TempFile& temp, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    if (const int refused = diskfaults::Before(diskfaults::Effect::Write, temp.Path())) {
      RaiseFileError(refused, "Cannot write the file '" + temp.Path() + "'");
    }
    const ssize_t n = ::write(temp.Fd(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFileError(errno, "Cannot write the file '" + temp.Path() + "'");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The new file is whole before it takes the target's name: an interruption (a killed process, a full
// disk) leaves the old file or the new one, never a part. (Flushing to the disk is left to the file
// system, as the embedded databases leave it; ext4, for one, writes out a file renamed over another
// before the rename.)
void Finish(TempFile& temp) {
  temp.CloseChecked();
}

// The last steps of a save: the finished temporary file takes the target's place, after the backup
// copy of the old file (line: the step a failure is reported with).
template <typename MakeBackup>
void ReplaceTarget(TempFile& temp, const std::filesystem::path& target, MakeBackup&& makeBackup, int& line) {
  line = 5;
  Finish(temp);

  line = 2;
  makeBackup();

  line = 5;
  if (const int refused = diskfaults::Before(diskfaults::Effect::Rename, target.native())) {
    RaiseFileError(refused, "Cannot replace the file '" + target.string() + "'");
  }
  if (::rename(temp.Path().c_str(), target.c_str()) != 0) {
    RaiseFileError(errno, "Cannot replace the file '" + target.string() + "'");
  }
  temp.Release();
}

// Whether an encoding or decoding would change the text at all. Encode type 1 changes a text only
// where it holds '~', a control character or bytes that are not UTF-8; decoding it changes only
// "~" sequences; type 6 encodes every text and decodes only its "~B64~" form (StringTools). A text
// left alone by the encoding needs none of the checks of a field update: the result would be the
// value it has.
bool EncodingChanges(std::string_view text, Long type) {
  if (type != 1) return true;
  // Bytes below 0x20, '~' (0x7E), 0x7F and above are those the encoding may change; the test is
  // branch-free so that it runs over many bytes at once.
  unsigned char any = 0;
  for (const char ch : text) any |= static_cast<unsigned char>(static_cast<unsigned char>(ch - 0x20) >= 0x5E);
  return any != 0;
}

bool DecodingChanges(std::string_view text, Long type) {
  if (type == 1) return text.find('~') != std::string_view::npos;
  if (type == 6) return text.substr(0, 5) == "~B64~";
  return true;
}

// The fields of a text column (the others never take part in encoding).
std::vector<ado::Field*> TextFields(ado::Fields& fields) {
  std::vector<ado::Field*> out;
  for (ado::Field& f : fields) {
    if (IsTextColumn(f.Type())) out.push_back(&f);
  }
  return out;
}

std::string FieldNameOf(const ado::Field& field) {
  try {
    return field.Name();
  } catch (...) {
    return {};
  }
}

std::string ShownValueOf(const ado::Field& field) {
  try {
    return ReportableValue(field.Name(), StringTools::Instance().ToString(field.Value()));
  } catch (...) {
    return {};
  }
}

}  // namespace

// EncodeRecordset's walk, in steps: Begin (the checks), Records (the next records), End (the rest of
// the records, then the move to the first record); a failure is reported as EncodeRecordset reports
// it, and ends the walk.
class CTwXMLManip::EncodeWalk {
 public:
  EncodeWalk(CTwXMLManip& manip, const ado::RecordsetPtr& rs, Long type)
      : manip_(manip), rs_(rs), type_(type) {}

  void Begin() {
    Step([&] {
      line_ = 1;
      RecordsetTools& tools = RecordsetTools::Instance();
      line_ = 2;
      working_ = tools.HasRecords(rs_);
      if (!working_) return;
      line_ = 3;
      fields_ = TextFields(rs_->GetFields());
    });
  }

  // Encodes up to count records from the current one on.
  void Records(std::size_t count) {
    if (!working_) return;
    Step([&] {
      line_ = 3;
      for (std::size_t k = 0; k < count && !rs_->Eof(); ++k) {
        const bool current = !rs_->Bof();  // (without a current record each field reports its failure)
        for (ado::Field* f : fields_) {
          if (current) {
            const Variant& value = f->ValueRef();
            if (value.IsNull() || (value.IsString() && !EncodingChanges(value.Str(), type_))) continue;
          }
          manip_.EncodeField(*f, type_);
        }
        rs_->Update();
        rs_->MoveNext();
      }
    });
  }

  // True when the walk did not fail.
  bool End() {
    Records(static_cast<std::size_t>(-1));
    if (working_) {
      Step([&] {
        line_ = 4;
        rs_->MoveFirst();
      });
    }
    working_ = false;
    return !failed_;
  }

 private:
  template <class Fn>
  void Step(Fn&& fn) {
    try {
      fn();
    } catch (...) {
      ReportCaught(fmt::format("{}.EncodeRecordset, @Line#{}", kClass, line_));
      failed_ = true;
      working_ = false;
    }
  }

  CTwXMLManip& manip_;
  const ado::RecordsetPtr& rs_;
  Long type_;
  int line_ = 0;
  bool working_ = false;
  bool failed_ = false;
  std::vector<ado::Field*> fields_;
};

ado::RecordsetPtr CTwXMLManip::OpenXMLToRS(std::string_view strSourcePath, bool blnDecode,
                                           Long lngEncodeType) {
  try {
    // 1. A recordset for the file.
    ado::RecordsetPtr rs = ado::Recordset::Create();
    // 2. Opened from the file when it exists.
    if (FileTools::Instance().FileExists(strSourcePath, true)) {
      rs->SetCursorLocation(ado::adUseClient);
      rs->SetSource(FileTools::ToNativePath(strSourcePath));
      rs->SetCursorType(ado::adOpenDynamic);
      rs->SetLockType(ado::adLockOptimistic);
      rs->Open();
    }
    // 3. Its encoded values decoded when asked.
    if (blnDecode) DecodeRecordset(rs, lngEncodeType);
    // 4. The recordset (not open when there is no file).
    return rs;
  } catch (...) {
    ReportCaught(std::string(kClass) + ".OpenXMLToRS");
    return nullptr;
  }
}

bool CTwXMLManip::SaveRSToXML(const ado::RecordsetPtr& rsXML, std::string_view strSourcePath, bool blnEncode,
                              bool blnBackupFile, Long lngEncodeType) {
  int line = 0;
  try {
    line = 1;
    if (!rsXML) Raise(errnum::ObjectNotSet, kClass, "No recordset to save");
    // Every record is encoded, wherever the caller left the recordset: a save after a walk to the
    // end would otherwise write the texts unencoded, and they would not read back. The records are
    // encoded a few at a time just before they are written, while they are at hand (one pass over
    // the rows instead of two); whatever stops the save, the walk is finished first, so that the
    // recordset and the reports are those of encoding every record before saving.
    std::optional<EncodeWalk> encoding;
    if (blnEncode) {
      if (RecordsetTools::Instance().HasRecords(rsXML)) rsXML->MoveFirst();
      encoding.emplace(*this, rsXML, lngEncodeType);
      encoding->Begin();
    }
    try {
      // The text goes to a new file beside the target as it is made (it is never held whole); the
      // writer's text starts with its root element and ends with a line end, so it is stored as the
      // UTF-8 text file writer stores a text (nothing to trim, no mark to drop).
      line = 5;
      const std::filesystem::path target(FileTools::ToNativePath(strSourcePath));
      TempFile temp = CreateTempBeside(target);
      line = 3;
      const auto sink = [&](std::string_view piece) {
        line = 5;
        WriteAll(temp, piece);
        line = 3;
      };
      if (encoding) {
        rsXML->SaveSnapshotToXml(sink,
                                 [&](std::size_t from, std::size_t to) { encoding->Records(to - from); });
        encoding->End();
      } else {
        rsXML->SaveSnapshotToXml(sink);
      }
      ReplaceTarget(
          temp, target,
          [&] {
            if (blnBackupFile) BackupXMLFile(strSourcePath);
          },
          line);
    } catch (...) {
      if (encoding) encoding->End();
      throw;
    }
    line = 6;
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.SaveRSToXML. @Line#{}", kClass, line));
    return false;
  }
}

bool CTwXMLManip::SaveStreamToXML(const ado::RecordsetPtr& rsStream, std::string_view strSourcePath,
                                  bool blnEncode, bool blnBackupFile, Long lngEncodeType) {
  constexpr std::size_t kBlockRows = 2048;
  int line = 0;
  try {
    line = 1;
    if (!rsStream || rsStream->State() != ado::adStateOpen)
      Raise(errnum::ObjectNotSet, kClass, "No rows to save");
    ado::Fields& fields = rsStream->GetFields();
    ado::ResultSet shape;
    for (ado::Field& f : fields) shape.columns.push_back(f.Info());
    const std::string source = rsStream->Source();

    line = 5;
    const std::filesystem::path target(FileTools::ToNativePath(strSourcePath));
    TempFile temp = CreateTempBeside(target);
    const auto sink = [&](std::string_view piece) {
      const int before = line;
      line = 5;
      WriteAll(temp, piece);
      line = before;
    };
    std::unique_ptr<ado::XmlSnapshotWriter> writer;
    bool more = true;
    while (more) {
      // One block of the stream as an in-memory recordset, as SaveRSToXML would see those rows.
      line = 1;
      ado::ResultSet block;
      block.columns = shape.columns;
      while (block.rows.size() < kBlockRows && !rsStream->Eof()) {
        auto& values = block.rows.emplace_back();
        values.reserve(shape.columns.size());
        for (ado::Field& f : fields) values.push_back(f.Value());
        rsStream->MoveNext();
      }
      more = !rsStream->Eof();
      ado::RecordsetPtr rs = ado::Recordset::Create();
      rs->OpenFromResult(std::move(block), nullptr, ado::adLockOptimistic, source);
      if (blnEncode && RecordsetTools::Instance().HasRecords(rs)) {
        rs->MoveFirst();
        EncodeRecordset(rs, lngEncodeType);
      }
      line = 3;
      if (!writer) writer = std::make_unique<ado::XmlSnapshotWriter>(*rs, sink);
      writer->AddRows(*rs);
    }
    writer->Finish();
    ReplaceTarget(
        temp, target,
        [&] {
          if (blnBackupFile) BackupXMLFile(strSourcePath);
        },
        line);
    line = 6;
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.SaveStreamToXML. @Line#{}", kClass, line));
    return false;
  }
}

bool CTwXMLManip::DecodeRecordset(const ado::RecordsetPtr& rs, Long lngEncodeType) {
  int line = 0;
  try {
    line = 1;
    if (!rs || rs->State() != ado::adStateOpen) return true;
    line = 2;
    if (rs->Bof() && rs->Eof()) return true;
    line = 3;
    rs->MoveFirst();
    const std::vector<ado::Field*> fields = TextFields(rs->GetFields());
    while (!rs->Eof()) {
      for (ado::Field* f : fields) {
        // Null takes no part in decoding, and a text the decoding leaves as it is needs no field
        // update: DecodeField would change nothing.
        const Variant& value = f->ValueRef();
        if (value.IsNull() || (value.IsString() && !DecodingChanges(value.Str(), lngEncodeType))) continue;
        DecodeField(*f, lngEncodeType);
      }
      rs->Update();
      rs->MoveNext();
    }
    line = 4;
    rs->MoveFirst();
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.DecodeRecordset, @ Line#{}", kClass, line));
    return false;
  }
}

bool CTwXMLManip::EncodeRecordset(const ado::RecordsetPtr& rs, Long lngEncodeType) {
  EncodeWalk walk(*this, rs, lngEncodeType);
  walk.Begin();
  return walk.End();
}

bool CTwXMLManip::DecodeField(ado::Field& field, Long lngEncodeType) {
  int line = 0;
  try {
    line = 1;
    if (!UpdateField(&field)) return true;
    line = 2;
    const Variant& current = field.ValueRef();  // (read in place: the field changes only at the end)
    const StringTools& strings = StringTools::Instance();
    std::string converted;
    const std::string_view text = current.IsString()
                                      ? std::string_view(current.Str())
                                      : std::string_view(converted = strings.ToString(current));
    std::string decoded;
    if (lngEncodeType == 1) {
      decoded = strings.DecodeText(text);
    } else if (lngEncodeType == 6) {
      decoded = strings.DecodeText2(text, 0);
    } else {
      ErrorReporter::Instance().ReportError(
          fmt::format("{}.DecodeField - {} not supported", kClass, lngEncodeType), nullptr, kEventWarning, 1);
      return true;
    }
    line = 3;
    if (!current.IsString() || current.Str() != decoded) field.SetValue(Variant(std::move(decoded)));
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.DecodeField, Field Name{}, @Line#{}", kClass, FieldNameOf(field), line));
    return false;
  }
}

bool CTwXMLManip::EncodeField(ado::Field& field, Long lngEncodeType) {
  int line = 0;
  try {
    line = 1;
    if (!UpdateField(&field)) return true;
    line = 2;
    const StringTools& strings = StringTools::Instance();
    // The current text, read in place: the field changes only at the end, after its last use.
    const Variant& current = field.ValueRef();
    std::string converted;
    const std::string_view text = current.IsString()
                                      ? std::string_view(current.Str())
                                      : std::string_view(converted = strings.ToString(current));
    std::string encoded;
    if (lngEncodeType == 1) {
      encoded = strings.EncodeText(text);
    } else if (lngEncodeType == 6) {
      encoded = strings.EncodeText2(text, 0);
    } else {
      ErrorReporter::Instance().ReportError(
          fmt::format("{}.EncodeField - {} not supported", kClass, lngEncodeType), nullptr, kEventWarning, 1);
      return true;
    }
    line = 3;
    const Long size = field.DefinedSize();
    const bool varchar = field.Type() == ado::adVarChar || field.Type() == ado::adVarWChar;
    if (varchar && size > 0 && Len(encoded) > size && encoded != text) {
      const std::string decodedAgain =
          lngEncodeType == 1 ? strings.DecodeText(text) : strings.DecodeText2(text, 0);
      if (decodedAgain != text) {
        // Left decoded, the text would read back as something else: it is stored encoded, longer
        // than the column allows, rather than changed.
        ErrorReporter::Instance().ReportError(
            fmt::format(
                "{}.EncodeField, Field Name={}: the encoded text is longer than the {} characters the "
                "column allows; it is kept encoded so that it reads back unchanged",
                kClass, field.Name(), size),
            nullptr, kEventWarning, 1);
        field.SetValue(Variant(std::move(encoded)));
        return true;
      }
    }
    CTwRSRecUtils::Instance().SetFieldValue2(&field, Variant(std::move(encoded)));
    line = 4;
    return true;
  } catch (...) {
    ReportCaught(fmt::format("{}.EncodeField, Field Name={}, Field Value={}, @Line#{}", kClass,
                             FieldNameOf(field), ShownValueOf(field), line));
    return false;
  }
}

bool CTwXMLManip::UpdateField(ado::Field* field) {
  int line = 0;
  try {
    line = 1;
    if (field == nullptr) return false;
    line = 2;
    if (!IsTextColumn(field->Type())) return false;
    const Variant& value = field->ValueRef();
    if (value.IsNull()) return false;
    line = 3;
    if (IsNumeric(value)) return false;
    if (IsBooleanValue(value)) return false;
    if (IsDate(value)) return false;
    line = 4;
    if (value.IsString()) return !value.Str().empty();
    return !StringTools::Instance().ToString(value).empty();
  } catch (...) {
    ReportCaught(fmt::format("{}.UpdateField, @Line#{}", kClass, line));
    return false;
  }
}

bool CTwXMLManip::IsBooleanValue(const Variant& value) {
  if (value.IsString()) {
    // What a Boolean conversion of a text accepts, tested without raising: True or False in any
    // case, or a number.
    const std::string_view t = value.Str();
    const std::size_t b = t.find_first_not_of(' ');
    if (b == std::string_view::npos) return false;
    const std::string_view word = t.substr(b, t.find_last_not_of(' ') - b + 1);
    const auto asciiNoCase = [&](std::string_view w) {
      if (word.size() != w.size()) return false;
      for (std::size_t i = 0; i < w.size(); ++i) {
        const char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
        if (c != w[i]) return false;
      }
      return true;
    };
    if (asciiNoCase("true") || asciiNoCase("false")) return true;
    return IsNumeric(value);
  }
  try {
    (void)value.ToBool();
    return true;
  } catch (...) {
    return false;
  }
}

bool CTwXMLManip::BackupXMLFile(std::string_view path) {
  int line = 0;
  try {
    line = 1;
    bool result = false;
    line = 2;
    FileTools& files = FileTools::Instance();
    if (files.FileExists(path, true)) {
      if (!files.BackupFile(path, {})) {
        FileTools::RaiseLastFailure(kClass, "No backup copy of '" + std::string(path) + "' could be made");
      }
      result = true;
    }
    line = 3;
    return result;
  } catch (...) {
    const ErrorInfo info = ReportCaught(fmt::format("{}.BackupXMLFile, @Line#{}", kClass, line));
    RaiseAgain(info);
  }
}

}  // namespace tw
