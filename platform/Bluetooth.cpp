/*
 * Sets the radio state value under the Bluetooth state key to on; false when either registry step
 * fails.
 */
#include "platform/Bluetooth.h"

#include "platform/Files.h"
#include "platform/Registry.h"

namespace platform {

bool PublishBluetoothRadioOn() {
  RegistryKey key;
  return key.Create(RegistryRoot::kLocalMachine, kBluetoothStateKey) == kErrorSuccess &&
         key.SetDword(kBluetoothStateValue, kBluetoothRadioOn) == kErrorSuccess;
}

}  // namespace platform
