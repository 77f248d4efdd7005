#pragma once

#include <QMetaType>

// Where automatic capture stands, as its controller holds it.
enum class CaptureState { idle, running, paused };

Q_DECLARE_METATYPE(CaptureState)
