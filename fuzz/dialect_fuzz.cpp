// The SQL Server dialect translator on any text: it translates the batch or refuses it with a TwError.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/text.h"
#include "platform/dbserver/dialect.h"

namespace {

// Databases as the embedded server names them: the own one is "main", others get an alias each.
class Host final : public tw::dbserver::DialectHost {
 public:
  std::string SchemaForDatabase(std::string_view database) override {
    if (tw::EqualsNoCase(database, "Users_mdb")) return "main";
    if (database.empty() || database.size() > 128)
      tw::Raise(tw::errnum::DbNoSuchTable, "fuzz", "Database does not exist");
    auto it = aliases_.find(std::string(database));
    if (it == aliases_.end())
      it = aliases_.emplace(std::string(database), "tw_db" + std::to_string(aliases_.size() + 1)).first;
    return it->second;
  }

 private:
  std::map<std::string, std::string> aliases_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    Host host;
    (void)tw::dbserver::TranslateBatch(std::string_view(reinterpret_cast<const char*>(data), size), host);
  } catch (const tw::TwError&) {
  }
  return 0;
}
