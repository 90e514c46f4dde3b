// Storage may not see the file-system engines above it.
#include "fsrecovery/ScanContext.h"

int main() { return 0; }
