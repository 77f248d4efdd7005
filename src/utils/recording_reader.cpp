#include "utils/recording_reader.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

struct FormatCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleFreer
{
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalePtr = std::unique_ptr<SwsContext, ScaleFreer>;

QString error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Decoders that fail to decode a packet go on with the next; so many
// failures with no picture between them mean nothing more will come.
constexpr int failures_to_give_up = 100;

} // namespace

struct RecordingReader::Codec
{
    FormatPtr format;
    CodecPtr decoder;
    FramePtr frame = FramePtr(av_frame_alloc());
    // The part of the frame to convert: a reference, not a copy.
    FramePtr view = FramePtr(av_frame_alloc());
    PacketPtr packet = PacketPtr(av_packet_alloc());
    ScalePtr scale;
    int scale_colorspace = -1;
    int scale_range = -1;
    QSize scale_size;
    int scale_format = -1;
    int stream = -1;
    // The size of the pictures, as the stream first says.
    QSize size;
    AVRational time_base { 1, 1 };
    // Seconds on the stream's clock where the recording begins.
    double origin = 0.0;
    double frame_duration = 0.0;
    std::optional<double> duration;
    std::optional<double> last_time;
    double time_reached = 0.0;
    bool draining = false;
    // The reading was stopped on request rather than by the file.
    bool stopped_reading = false;
    bool ended = false;
    int failures_in_a_row = 0;
    int damaged_packets = 0;
    std::optional<QString> stopped_early;

    void stop(const QString& reason)
    {
        if (!stopped_early)
            stopped_early = reason;
    }
};

RecordingReader::RecordingReader(const QString& path)
    : _path(path)
    , _codec(_open(path))
{
}

RecordingReader::~RecordingReader() = default;

void RecordingReader::restart()
{
    // Opened anew rather than sought back: a seek lands on the very first
    // frame in some containers only.
    _codec = _open(_path);
}

std::unique_ptr<RecordingReader::Codec> RecordingReader::_open(const QString& path)
{
    auto fresh = std::make_unique<Codec>();
    // The library's own lines would come between the program's; what it
    // reports reaches the user through the errors it returns.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    Codec& codec = *fresh;
    if (!codec.frame || !codec.view || !codec.packet)
        throw std::runtime_error("out of memory");
    AVFormatContext* opened = nullptr;
    int result = avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (result < 0)
        throw std::runtime_error(error_text(result).toStdString());
    codec.format.reset(opened);
    result = avformat_find_stream_info(codec.format.get(), nullptr);
    if (result < 0)
        throw std::runtime_error(error_text(result).toStdString());
    const AVCodec* decoder = nullptr;
    codec.stream = av_find_best_stream(codec.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (codec.stream == AVERROR_DECODER_NOT_FOUND)
        throw std::runtime_error("no decoder for its video");
    if (codec.stream < 0 || !decoder)
        throw std::runtime_error("it holds no video");
    AVStream* stream = codec.format->streams[codec.stream];
    // Only the video is read: every other stream's packets are dropped by
    // the demuxer rather than handed over and thrown away.
    for (unsigned int index = 0; index < codec.format->nb_streams; ++index)
        if (int(index) != codec.stream)
            codec.format->streams[index]->discard = AVDISCARD_ALL;

    codec.decoder.reset(avcodec_alloc_context3(decoder));
    if (!codec.decoder)
        throw std::runtime_error("out of memory");
    result = avcodec_parameters_to_context(codec.decoder.get(), stream->codecpar);
    if (result < 0)
        throw std::runtime_error(error_text(result).toStdString());
    const qint64 pixels = qint64(stream->codecpar->width) * qint64(stream->codecpar->height);
    if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0)
        throw std::runtime_error("its video has no picture size");
    if (pixels > max_pixels)
        throw std::runtime_error("its video's pictures are too large");
    // Every core: the whole recording is decoded, far faster than it plays.
    codec.decoder->thread_count = 0;
    codec.decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    codec.decoder->pkt_timebase = stream->time_base;
    result = avcodec_open2(codec.decoder.get(), decoder, nullptr);
    if (result < 0)
        throw std::runtime_error(error_text(result).toStdString());

    codec.size = QSize(codec.decoder->width, codec.decoder->height);
    codec.time_base = stream->time_base;
    if (codec.format->start_time != AV_NOPTS_VALUE)
        codec.origin = double(codec.format->start_time) / AV_TIME_BASE;
    else if (stream->start_time != AV_NOPTS_VALUE)
        codec.origin = double(stream->start_time) * av_q2d(stream->time_base);
    if (codec.format->duration != AV_NOPTS_VALUE && codec.format->duration > 0)
        codec.duration = double(codec.format->duration) / AV_TIME_BASE;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        codec.duration = double(stream->duration) * av_q2d(stream->time_base);
    const AVRational rate = av_guess_frame_rate(codec.format.get(), stream, nullptr);
    codec.frame_duration = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
    return fresh;
}

QSize RecordingReader::frame_size() const
{
    return _codec->size;
}

std::optional<double> RecordingReader::duration() const
{
    return _codec->duration;
}

std::optional<double> RecordingReader::next_frame()
{
    Codec& codec = *_codec;
    while (!codec.ended) {
        const int received = avcodec_receive_frame(codec.decoder.get(), codec.frame.get());
        if (received == 0) {
            const AVFrame& frame = *codec.frame;
            // A picture larger than any the reader takes on (a damaged frame
            // header) is passed over.
            if (frame.width <= 0 || frame.height <= 0 || qint64(frame.width) * frame.height > max_pixels) {
                av_frame_unref(codec.frame.get());
                ++codec.damaged_packets;
                if (++codec.failures_in_a_row >= failures_to_give_up) {
                    codec.stop(QStringLiteral("its pictures cannot be decoded"));
                    break;
                }
                continue;
            }
            codec.failures_in_a_row = 0;
            double time = 0.0;
            if (frame.best_effort_timestamp != AV_NOPTS_VALUE)
                time = double(frame.best_effort_timestamp) * av_q2d(codec.time_base) - codec.origin;
            else if (codec.last_time)
                time = *codec.last_time + codec.frame_duration;
            if (!std::isfinite(time))
                time = codec.last_time.value_or(0.0);
            codec.last_time = time;
            codec.time_reached = std::max(codec.time_reached, time + codec.frame_duration);
            return time;
        }
        if (received == AVERROR_EOF)
            break;
        if (received != AVERROR(EAGAIN)) {
            ++codec.damaged_packets;
            if (++codec.failures_in_a_row >= failures_to_give_up) {
                codec.stop(error_text(received));
                break;
            }
            continue;
        }
        if (codec.draining)
            break;
        const int read = av_read_frame(codec.format.get(), codec.packet.get());
        if (read < 0) {
            if (read != AVERROR_EOF)
                codec.stop(error_text(read));
            // The decoder still holds frames it has not given out.
            codec.draining = true;
            avcodec_send_packet(codec.decoder.get(), nullptr);
            continue;
        }
        if (codec.packet->stream_index != codec.stream) {
            av_packet_unref(codec.packet.get());
            continue;
        }
        const int sent = avcodec_send_packet(codec.decoder.get(), codec.packet.get());
        av_packet_unref(codec.packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            ++codec.damaged_packets;
            if (++codec.failures_in_a_row >= failures_to_give_up) {
                codec.stop(error_text(sent));
                break;
            }
        }
    }
    if (!codec.ended) {
        codec.ended = true;
        // A file cut short often reads as a plain end: the header knows better.
        const double slack = std::max(0.5, 2.0 * codec.frame_duration);
        if (!codec.stopped_reading && codec.duration && codec.time_reached + slack < *codec.duration)
            codec.stop(QStringLiteral("the file ends before its video does"));
    }
    return std::nullopt;
}

void RecordingReader::stop_reading()
{
    Codec& codec = *_codec;
    codec.stopped_reading = true;
    if (codec.draining || codec.ended)
        return;
    codec.draining = true;
    avcodec_send_packet(codec.decoder.get(), nullptr);
}

void RecordingReader::skip_unreferenced(bool skip)
{
    // The decoder reads it anew for each packet; frame threads take it up
    // as they pick up their next packet.
    _codec->decoder->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

void RecordingReader::convert(const QRect& area, Frame& frame)
{
    Codec& codec = *_codec;
    const AVFrame& decoded = *codec.frame;
    if (area.isEmpty() || !QRect(QPoint(0, 0), codec.size).contains(area))
        throw std::invalid_argument("the area is not within the recording's picture");
    if (!decoded.data[0])
        throw std::runtime_error("no picture has been decoded");
    // A recording whose picture size changes on the way (a shared screen
    // that changed) is compared at the size it began with: the same part of
    // the picture, scaled.
    const QSize source_size(decoded.width, decoded.height);
    QRect source = area;
    if (source_size != codec.size) {
        const double sx = double(source_size.width()) / codec.size.width();
        const double sy = double(source_size.height()) / codec.size.height();
        const int left = int(std::floor(area.left() * sx));
        const int top = int(std::floor(area.top() * sy));
        const int right = std::max(left + 1, int(std::ceil((area.right() + 1) * sx)));
        const int bottom = std::max(top + 1, int(std::ceil((area.bottom() + 1) * sy)));
        source = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & QRect(QPoint(0, 0), source_size);
        if (source.isEmpty())
            throw std::runtime_error("a picture is too small to convert");
    }

    av_frame_unref(codec.view.get());
    int result = av_frame_ref(codec.view.get(), &decoded);
    if (result < 0)
        throw std::runtime_error(error_text(result).toStdString());
    AVFrame& view = *codec.view;
    view.crop_left = size_t(source.left());
    view.crop_top = size_t(source.top());
    view.crop_right = size_t(source_size.width() - source.right() - 1);
    view.crop_bottom = size_t(source_size.height() - source.bottom() - 1);
    // Unaligned: the area starts at the very pixel asked for.
    result = av_frame_apply_cropping(&view, AV_FRAME_CROP_UNALIGNED);
    if (result < 0)
        throw std::runtime_error(error_text(result).toStdString());

    // BGRA is Frame's layout on a little-endian machine, and swscale has
    // its fastest paths from YUV to it; the alpha byte is only padding.
    const SwsContext* previous = codec.scale.get();
    SwsContext* scale = sws_getCachedContext(codec.scale.release(), view.width, view.height, AVPixelFormat(view.format),
        area.width(), area.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    codec.scale.reset(scale);
    if (!scale)
        throw std::runtime_error("cannot convert the recording's pictures");
    if (scale != previous || view.width != codec.scale_size.width() || view.height != codec.scale_size.height()
        || view.format != codec.scale_format) {
        // A new context starts from swscale's own colours.
        codec.scale_colorspace = -1;
        codec.scale_size = QSize(view.width, view.height);
        codec.scale_format = view.format;
    }
    // The colours as the recording says they were encoded, as a player
    // shows them: BT.709 for most recordings of a screen.
    if (view.colorspace != codec.scale_colorspace || view.color_range != codec.scale_range) {
        const int space = view.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(view.colorspace);
        const int full = view.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        int* inverse = nullptr;
        int* table = nullptr;
        int source_range = 0;
        int destination_range = 0;
        int brightness = 0;
        int contrast = 0;
        int saturation = 0;
        if (sws_getColorspaceDetails(
                scale, &inverse, &source_range, &table, &destination_range, &brightness, &contrast, &saturation)
            >= 0)
            sws_setColorspaceDetails(
                scale, sws_getCoefficients(space), full, table, destination_range, brightness, contrast, saturation);
        codec.scale_colorspace = view.colorspace;
        codec.scale_range = view.color_range;
    }

    frame.width = area.width();
    frame.height = area.height();
    frame.bytes_per_line = frame.width * 4;
    frame.pixels.resize(std::size_t(frame.bytes_per_line) * std::size_t(frame.height));
    std::uint8_t* const planes[4] = { frame.pixels.data(), nullptr, nullptr, nullptr };
    const int strides[4] = { frame.bytes_per_line, 0, 0, 0 };
    if (sws_scale(scale, view.data, view.linesize, 0, view.height, planes, strides) != frame.height)
        throw std::runtime_error("cannot convert the recording's pictures");
}

const std::optional<QString>& RecordingReader::stopped_early() const
{
    return _codec->stopped_early;
}

double RecordingReader::time_reached() const
{
    return _codec->time_reached;
}

int RecordingReader::damaged_packets() const
{
    return _codec->damaged_packets;
}
