// The XSD table-definition reader on any bytes, as a file from outside: CreateTableFromFile makes
// the table it describes in a database of its own, or refuses it with its report, never crashing,
// leaking or taking memory beyond its limits. A definition that was applied is applied again to the
// table it made: that succeeds too and leaves the table as it was (columns, nullability, indexes).
// Seeds: the Access table definitions of tests/fixtures/access-xsd (tests/fixtures/PROVENANCE.md).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/memory_sinks.h"
#include "components/helpers/error_reporter.h"
#include "components/server/data_store.h"
#include "components/server/database_servers.h"
#include "data/xsd_dt_mgr.h"
#include "platform/adodb/connection.h"
#include "platform/adodb/recordset.h"
#include "platform/dbserver/embedded_server.h"

namespace {

namespace fs = std::filesystem;

// A folder of its own for one input (the server's databases and the definition's file), removed
// with everything in it when the input is done, so that a run leaves nothing behind (but the
// folder of an input that crashed).
struct Folder {
  fs::path path;
  Folder() {
    char name[] = "/tmp/tw-fuzz-xsd-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    path = name;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The tables of the database with their columns and indexes as the database holds them.
std::string Schema(const tw::ado::ConnectionPtr& c) {
  std::string out;
  auto rs = c->Execute("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
  for (; !rs->Eof(); rs->MoveNext()) {
    for (tw::Long i = 0; i < 4; ++i) out += tw::ToText(rs->GetFields().Item(i).Value()) + " | ";
    out += "\n";
  }
  rs->Close();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Folder folder;
  auto server = std::make_shared<tw::dbserver::EmbeddedServer>(folder.path);
  tw::DatabaseServers::Instance().Register("fuzz", server);
  const fs::path file = folder.path / "definition.xsd";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  server->CreateDatabase("Fuzz_Def");
  {
    tw::test::ScopedMemorySink sink;
    auto store = std::make_shared<tw::DataStore>(64, "fuzz", "Fuzz_Def");
    if (tw::CTwXSDDTMgr().CreateTableFromFile(store, file.string())) {
      const std::string made = Schema(store->GetConnection(1));
      if (!tw::CTwXSDDTMgr().CreateTableFromFile(store, file.string())) {
        std::fprintf(stderr, "the definition applied once is refused the second time:\n%s\n", made.c_str());
        for (const auto& r : sink->Reports()) {
          if (r.error) std::fprintf(stderr, "%s: %s\n", r.source.c_str(), r.error->description.c_str());
        }
        std::abort();
      }
      const std::string again = Schema(store->GetConnection(1));
      if (again != made) {
        std::fprintf(stderr, "applied again, the table changed:\n%s\nthen:\n%s\n", made.c_str(),
                     again.c_str());
        std::abort();
      }
    }
    store->Close();
  }
  tw::DatabaseServers::Instance().Unregister("fuzz");
  return 0;
}
