/*
 * Loops over short writes until the target has taken the whole block; the first failure is final.
 */
#include "utils/whole_write_device.h"

WholeWriteDevice::WholeWriteDevice(QIODevice& target)
    : _target(target)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 WholeWriteDevice::readData(char*, qint64)
{
    return -1;
}

qint64 WholeWriteDevice::writeData(const char* data, qint64 length)
{
    if (_failed)
        return -1;
    qint64 done = 0;
    while (done < length) {
        const qint64 written = _target.write(data + done, length - done);
        // Zero counts as failure too: retrying a target that takes nothing could loop forever.
        if (written <= 0) {
            _failed = true;
            return -1;
        }
        done += written;
    }
    return done;
}
