// Process entry of the bridge.
#include "common/settings.h"

int main() {
  LoadSettings();
  return 0;
}
