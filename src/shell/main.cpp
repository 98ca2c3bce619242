// TwLUMToKelvra: the LUM to Kelvra migration tool.
#include "migration/users_migration.h"
#include "shell/bas_main.h"
#include "shell/components_adapter.h"
#include "shell/program.h"
#include "shell/window/windows.h"
#include "support/memory_policy.h"

int main(int argc, char** argv) {
  tw::ApplyMemoryPolicy();
  tw::ProgramIo io;
  io.migrations = tw::BuiltMigrations();
  io.windows = tw::window::MakeWindows();
  const int exitCode = tw::RunProgram(argc, argv, io);
  // The session goes with the process; it is let go here, while the error reporter its log sink is
  // registered with still exists (objects of static lifetime end in an order of their own).
  tw::basLUMToKelvra::SetMigrationSession(nullptr);
  tw::basMain::gSession.reset();
  return exitCode;
}
