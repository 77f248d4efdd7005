/*
 * Carries a signal from its handler to the event loop through a socket pair: the handler writes
 * the signal's number as one byte, and a notifier on the other end wakes _read, which emits it.
 * The descriptors and the former handlers are shared by the whole process, which is why a second
 * live object is refused.
 */
#include "cli/termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A signal handler may only write to a descriptor; the event loop reads it.
int wake_fds[2] = { -1, -1 };
struct sigaction previous_int;
struct sigaction previous_term;

extern "C" void on_termination_signal(int signal_number)
{
    // The handler can interrupt code that is about to read errno, and write may change it.
    const int saved_errno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t written = ::write(wake_fds[0], &byte, 1);
    errno = saved_errno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    // A descriptor of -1 means that no object is alive; the destructor puts it back.
    if (wake_fds[0] != -1)
        throw std::logic_error("termination signals are already taken");
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake_fds) != 0)
        throw std::runtime_error("cannot create a socket pair for the termination signals");
    ::fcntl(wake_fds[0], F_SETFL, O_NONBLOCK);
    _notifier = new QSocketNotifier(wake_fds[1], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &TerminationSignals::_read);

    // The handlers go in last, when the descriptor they write to is ready.
    struct sigaction action = {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_int);
    sigaction(SIGTERM, &action, &previous_term);
}

TerminationSignals::~TerminationSignals()
{
    // The handlers go before the descriptors close; otherwise a late signal would write to a
    // closed or reused one.
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    // The notifier must stop watching its descriptor before that is closed.
    delete _notifier;
    ::close(wake_fds[0]);
    ::close(wake_fds[1]);
    wake_fds[0] = wake_fds[1] = -1;
}

void TerminationSignals::_read()
{
    unsigned char byte = 0;
    // Takes one byte per wake; the notifier fires again while more are waiting.
    if (::read(wake_fds[1], &byte, 1) == 1)
        Q_EMIT received(byte);
}
