#pragma once

#include <QIODevice>

// Passes writes on to another device, to the last byte. A file on a full disk
// takes the part of a write that fits and reports only a short count, which
// writers such as Qt's PDF engine never look at; here the rest is written
// again, so that the device meets the error itself and keeps it (a QSaveFile
// then refuses to commit), and the write fails.
class WholeWriteDevice : public QIODevice
{
public:
    // target must be open for writing and outlive this device.
    explicit WholeWriteDevice(QIODevice& target);

    // Whether a write failed; the target's errorString says why.
    bool failed() const { return _failed; }

protected:
    qint64 readData(char* data, qint64 length) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    QIODevice& _target;
    bool _failed = false;
};
