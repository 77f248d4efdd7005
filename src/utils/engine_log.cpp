#include "utils/engine_log.h"

#include <cstdio>

Q_LOGGING_CATEGORY(engine_log, "tarnwick.engine", QtWarningMsg)

namespace {

void write_bare_message(QtMsgType, const QMessageLogContext&, const QString& message)
{
    const QByteArray line = message.toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void EngineLog::install_message_handler()
{
    qInstallMessageHandler(write_bare_message);
}
