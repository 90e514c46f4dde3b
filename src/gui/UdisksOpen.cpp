/*
 * Asks the udisks2 service on the D-Bus system bus to open a block device for backup, and returns
 * either a read-only descriptor or a reason it could not. The device node is turned into the
 * service's object path, and the call is sent asynchronously with interactive authorization
 * allowed. A local event loop then runs until the reply arrives, so the window keeps handling
 * events while polkit asks for the password. The descriptor received is duplicated with
 * close-on-exec and kept only when its access mode is read-only; serviceFound separates a missing
 * service from every later failure.
 */
#include "UdisksOpen.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QEventLoop>
#include <QFileInfo>
#include <QVariantMap>

namespace vantorell::gui {
namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
// The password question is answered by a person.
constexpr int kAnswerTimeoutMs = 5 * 60 * 1000;

// udisks2 names a block device's object after its node, with every byte
// that is not a letter or digit written as _xx.
QString ObjectPathOf(const QString& devicePath) {
    // Only the last path component counts, taken as UTF-8 bytes: "/dev/sdb" yields "sdb".
    const QByteArray name = QFileInfo(devicePath).fileName().toUtf8();
    QString escaped;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: "sda1" is kept as it is, while "dm-0" becomes "dm_2d0", because '-' is byte
        // 0x2d, written as two lowercase hex digits padded with '0'.
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
            escaped += QChar(byte);
        else
            escaped += QString("_%1").arg(byte, 2, 16, QChar('0'));
    }
    return "/org/freedesktop/UDisks2/block_devices/" + escaped;
}

}  // namespace

UdisksOpenResult OpenThroughUdisks(const QString& devicePath) {
    UdisksOpenResult result;
    QDBusConnection bus = QDBusConnection::systemBus();
    // Any of these failing returns with serviceFound still false.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService).value()) {
        result.error = "the udisks2 service is not running";
        return result;
    }
    result.serviceFound = true;
    // The reply carries a Unix file descriptor, which the connection can only receive when
    // descriptor passing was negotiated.
    if (!QDBusConnection::systemBus().connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing)) {
        result.error = "the system bus cannot pass file descriptors";
        return result;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, ObjectPathOf(devicePath),
                                                       "org.freedesktop.UDisks2.Block", "OpenForBackup");
    // OpenForBackup takes an options dictionary; the empty map sends no options.
    call << QVariantMap{};
    // Lets polkit prompt the user instead of refusing an unprivileged caller outright.
    call.setInteractiveAuthorizationAllowed(true);
    QDBusPendingCall pending = bus.asyncCall(call, kAnswerTimeoutMs);
    QDBusPendingCallWatcher watcher(pending);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    // The loop is entered only while the reply is still outstanding; while it runs, other events
    // of the application are processed, so callers can be re-entered during the wait.
    if (!watcher.isFinished()) loop.exec();
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = pending;
    // A polkit refusal, a service error or the timeout all end here, with the bus's own message
    // passed on.
    if (reply.isError()) {
        result.error = reply.error().message();
        return result;
    }
    // The QDBusUnixFileDescriptor holds its own descriptor, so a duplicate is taken for the
    // caller; F_DUPFD_CLOEXEC takes the lowest free number and keeps it from being inherited
    // across exec.
    const int fd = reply.value().isValid() ? ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0) {
        result.error = "udisks2 returned no descriptor";
        return result;
    }
    // Only a descriptor that cannot write is kept.
    const int flags = ::fcntl(fd, F_GETFL);
    // O_ACCMODE masks out status flags; O_WRONLY or O_RDWR is rejected, and the duplicate is
    // closed first so it does not leak.
    if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) {
        ::close(fd);
        result.error = "udisks2 returned a descriptor that is not read-only";
        return result;
    }
    // From here the caller owns fd and must close it.
    result.fd = fd;
    return result;
}

}  // namespace vantorell::gui
