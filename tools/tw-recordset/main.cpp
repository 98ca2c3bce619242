// tw-recordset: looks into persisted recordset files (the XML the template folders hold).
//
//   tw-recordset dump FILE     columns, then one JSON array per row (pending changes applied)
//   tw-recordset copy IN OUT   loads IN and saves it as OUT, values untouched
//
// A file that cannot be loaded gives one line on stderr naming the file, the line and the fault,
// and exit status 1.
#include <CLI/CLI.hpp>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/error.h"
#include "platform/adodb/recordset.h"

namespace {

using tw::Variant;
using tw::VarType;

nlohmann::json ToJson(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty:
    case VarType::Null: return nullptr;
    case VarType::Boolean: return v.ToBool();
    case VarType::Integer:
    case VarType::Long:
    case VarType::LongLong: return v.ToLongLong();
    case VarType::Double: {
      const double d = v.ToDouble();
      if (!std::isfinite(d)) return v.ToStr();  // JSON has no NaN or infinity: their text
      return d;
    }
    case VarType::Currency: return v.ToCurrency().ToDouble();
    case VarType::Date: return tw::FormatIsoDateTime(v.ToDate(), true);
    case VarType::Bytes: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string hex;
      for (auto b : v.AsBytes()) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
      }
      return hex;
    }
    default: return v.ToStr();
  }
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

tw::ado::RecordsetPtr Load(const std::string& path) {
  auto rs = tw::ado::Recordset::Create();
  rs->Open(path);
  for (const auto& w : rs->Warnings()) std::cerr << "tw-recordset: warning: " << path << ": " << OneLine(w) << "\n";
  return rs;
}

void Dump(const std::string& path) {
  auto rs = Load(path);
  tw::ado::Fields& fields = rs->GetFields();
  nlohmann::json columns = nlohmann::json::array();
  for (tw::ado::Field& f : fields) {
    columns.push_back({{"name", f.Name()}, {"type", f.Type()}, {"size", f.DefinedSize()}, {"attributes", f.Attributes()}});
  }
  const auto print = [](const nlohmann::json& j) {
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  };
  print(nlohmann::json{{"columns", columns}});
  if (rs->RecordCount() == 0) return;
  for (rs->MoveFirst(); !rs->Eof(); rs->MoveNext()) {
    nlohmann::json row = nlohmann::json::array();
    for (tw::ado::Field& f : fields) row.push_back(ToJson(f.Value()));
    print(row);
  }
}

void Copy(const std::string& in, const std::string& out) { Load(in)->Save(out, tw::ado::adPersistXML); }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Inspect and copy persisted recordset (XML) files."};
  app.require_subcommand(1);
  std::string file, in, out;
  CLI::App* dump = app.add_subcommand("dump", "Print the columns and the rows of FILE as JSON lines");
  dump->add_option("FILE", file, "persisted recordset file")->required();
  CLI::App* copy = app.add_subcommand("copy", "Load IN and save it again as OUT");
  copy->add_option("IN", in, "persisted recordset file to read")->required();
  copy->add_option("OUT", out, "file to write (replaced)")->required();
  CLI11_PARSE(app, argc, argv);
  try {
    if (*dump) Dump(file);
    if (*copy) Copy(in, out);
  } catch (const tw::TwError& e) {
    std::cerr << "tw-recordset: " << OneLine(e.Info().description) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "tw-recordset: " << OneLine(e.what()) << "\n";
    return 1;
  }
  return 0;
}
