// The registry file reader on any bytes: it reads them or refuses them with a TwError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "platform/registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::registry;
  try {
    const Registry reg = Registry::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    // The lookups the program makes.
    if (const Value* v = reg.Find(kLocalMachine, "SOFTWARE\\TarnWick\\", "OstrelPath")) (void)v->ToVariant();
    if (const Value* v = reg.Find(kLocalMachine, "SOFTWARE\\Tarnwick", "EventLogLevel")) (void)v->ToVariant();
    (void)reg.HasKey(kLocalMachine, "SOFTWARE\\TarnWick\\Ostrelweb");
  } catch (const tw::TwError&) {
  }
  return 0;
}
