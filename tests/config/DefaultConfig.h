// A configuration store bound to the schema and holding the default values,
// for any test that needs one (the caller owns it; tests usually make it
// gl_Config).
#pragma once

#include "config/ParamTable.h"

namespace configtest {

inline CGNSSConfig* NewDefaultConfig() {
  auto* config = new CGNSSConfig;
  if (AttachConfigSchema(*config) != CGNSSStatusOk) {
    delete config;
    return nullptr;
  }
  config->SetDefaults();
  return config;
}

}  // namespace configtest
