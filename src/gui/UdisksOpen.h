#pragma once
// Opening a block device the user may not read, through udisks2: the
// desktop's disk service opens it read-only for us after polkit has asked for
// the password (as the desktop's disk utility does), and hands back the
// descriptor.
#include <QString>

namespace vantorell::gui {

struct UdisksOpenResult {
    int fd = -1;        // the descriptor, read-only; -1 when not opened
    bool serviceFound = false;  // udisks2 answers on the system bus
    QString error;      // why not, in the service's words
};

// Asks udisks2 for `devicePath` ("/dev/sdb") opened for backup (read-only).
// Waits for the answer (the password question may take a while) while the
// event loop runs.
UdisksOpenResult OpenThroughUdisks(const QString& devicePath);

}  // namespace vantorell::gui
