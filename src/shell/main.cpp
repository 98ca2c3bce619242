// TwLUMToKelvra: the LUM to Kelvra migration tool.
#include "shell/components_adapter.h"
#include "shell/program.h"

int main(int argc, char** argv) {
  tw::ProgramIo io;
  io.migrations = tw::BuiltMigrations();
  return tw::RunProgram(argc, argv, io);
}
