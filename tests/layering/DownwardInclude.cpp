// Storage may see common and itself.
#include "common/TreeItem.h"
#include "storage/DriveState.h"

int main() { return vantorell::kNoTreeItem == -1 ? 0 : 1; }
