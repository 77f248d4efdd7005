#include "utils/pdf_document.h"

#include "utils/png_chunks.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

namespace {

std::runtime_error failure(const QString& reason)
{
    return std::runtime_error(reason.toStdString());
}

// A page side in points, as short as it can be written: whole for a picture
// that needs no scaling, four decimals, far below what a reader draws, for one
// that does.
QByteArray points(double value)
{
    QByteArray text = QByteArray::number(value, 'f', 4);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text;
}

// The PDF being written: counts the bytes to know where each object begins,
// for the cross-reference table that ends the file.
class PdfFile
{
public:
    PdfFile(QSaveFile& file, const QString& path)
        : _file(file)
        , _path(path)
    {
        _pending.reserve(std::size_t(pending_limit));
    }

    int new_object()
    {
        _offsets.push_back(-1);
        return int(_offsets.size());
    }

    void begin_object(int number)
    {
        _offsets[std::size_t(number - 1)] = _written;
        write(QByteArray::number(number) + " 0 obj\n");
    }

    // A whole object whose content is small enough to hold.
    void object(int number, const QByteArray& content)
    {
        begin_object(number);
        write(content + "\nendobj\n");
    }

    qint64 written() const { return _written; }

    void write(const QByteArray& bytes) { write(bytes.constData(), bytes.size()); }

    void write(const char* data, qint64 length)
    {
        _written += length;
        if (qint64(_pending.size()) + length > pending_limit)
            flush();
        if (length >= pending_limit)
            write_through(data, length);
        else
            _pending.insert(_pending.end(), data, data + length);
    }

    void flush()
    {
        write_through(_pending.data(), qint64(_pending.size()));
        _pending.clear();
    }

    void finish(int catalog, int info)
    {
        const qint64 table = _written;
        // An offset in the table has ten digits.
        if (table > 9999999999LL)
            throw failure(QStringLiteral("cannot write %1: a PDF file cannot be larger than 10 GB").arg(_path));
        QByteArray text = "xref\n0 " + QByteArray::number(qulonglong(_offsets.size() + 1)) + "\n";
        text += "0000000000 65535 f \n";
        for (const qint64 offset : _offsets) {
            char entry[21];
            std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(offset));
            text.append(entry, 20);
        }
        text += "trailer\n<< /Size " + QByteArray::number(qulonglong(_offsets.size() + 1)) + " /Root "
            + QByteArray::number(catalog) + " 0 R /Info " + QByteArray::number(info) + " 0 R >>\nstartxref\n"
            + QByteArray::number(table) + "\n%%EOF\n";
        write(text);
        flush();
    }

private:
    // Writes go to the file unbuffered, in blocks gathered here: Qt's own
    // buffer loses the reason when a write fails on a full disk.
    static constexpr qint64 pending_limit = 64 * 1024;

    void write_through(const char* data, qint64 length)
    {
        // A file on a full disk takes what fits and reports only a short
        // count; writing the rest meets the error itself, with its reason.
        bool retried = false;
        while (length > 0) {
            const qint64 done = _file.write(data, length);
            if (done <= 0 && !retried) {
                retried = true;
                continue;
            }
            if (done <= 0)
                throw failure(QStringLiteral("cannot write %1: %2").arg(_path, _file.errorString()));
            data += done;
            length -= done;
        }
    }

    QSaveFile& _file;
    QString _path;
    qint64 _written = 0;
    std::vector<char> _pending;
    // Where object n begins, at n - 1.
    std::vector<qint64> _offsets;
};

// Deflates what it is given into the PDF, as the data of an image stream.
class Deflater
{
public:
    Deflater(PdfFile& out, int level)
        : _out(out)
        , _buffer(64 * 1024)
    {
        if (deflateInit(&_stream, level) != Z_OK)
            throw std::bad_alloc();
    }

    ~Deflater() { deflateEnd(&_stream); }

    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void add(const std::uint8_t* data, std::size_t length)
    {
        _stream.next_in = const_cast<Bytef*>(data);
        _stream.avail_in = uInt(length);
        run(Z_NO_FLUSH);
    }

    void finish() { run(Z_FINISH); }

private:
    void run(int flush)
    {
        for (;;) {
            _stream.next_out = reinterpret_cast<Bytef*>(_buffer.data());
            _stream.avail_out = uInt(_buffer.size());
            const int result = deflate(&_stream, flush);
            if (result == Z_STREAM_ERROR)
                throw std::runtime_error("zlib failed to compress a picture");
            _out.write(_buffer.data(), qint64(_buffer.size() - _stream.avail_out));
            // Room left over means zlib took all it was given.
            if (result == Z_STREAM_END || (flush == Z_NO_FLUSH && _stream.avail_out != 0))
                return;
        }
    }

    PdfFile& _out;
    std::vector<char> _buffer;
    z_stream _stream {};
};

// libpng reports an error by a longjmp out of its own frames. The functions
// below that call into it hold no objects with destructors, which a longjmp
// would skip, and nothing of ours leaves libpng by exception.
struct PngInput
{
    QFile* file;
    char error[256];
};

bool read_exactly(QFile& file, char* data, qint64 length) noexcept
{
    try {
        return file.read(data, length) == length;
    } catch (...) {
        return false;
    }
}

void on_png_read(png_structp png, png_bytep data, png_size_t length)
{
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (!read_exactly(*input->file, reinterpret_cast<char*>(data), qint64(length)))
        png_error(png, "the file ends before the picture does");
}

void on_png_error(png_structp png, png_const_charp message)
{
    auto* input = static_cast<PngInput*>(png_get_error_ptr(png));
    std::strncpy(input->error, message ? message : "libpng failed", sizeof input->error - 1);
    input->error[sizeof input->error - 1] = '\0';
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp)
{
}

// Reads the header and asks for 8-bit RGBA rows, whatever the file holds; no
// gamma is set, so that the samples are those stored.
bool png_begin(png_structp png, png_infop info, int* passes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    *passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool png_rows(png_structp png, png_bytepp rows, png_uint_32 count)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_rows(png, rows, nullptr, count);
    return true;
}

bool png_whole_image(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

bool png_end(png_structp png)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_end(png, nullptr);
    return true;
}

struct PngReadGuard
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// A picture's pixels over white, as a page shows them: PDF has no alpha of an
// image's own, and a page is white beneath it.
void over_white(const std::uint8_t* rgba, std::uint8_t* rgb, quint32 width)
{
    for (quint32 x = 0; x < width; ++x, rgba += 4, rgb += 3) {
        const unsigned alpha = rgba[3];
        if (alpha == 255) {
            rgb[0] = rgba[0];
            rgb[1] = rgba[1];
            rgb[2] = rgba[2];
        } else {
            for (int c = 0; c < 3; ++c)
                rgb[c] = std::uint8_t((rgba[c] * alpha + 255 * (255 - alpha) + 127) / 255);
        }
    }
}

// An interlaced picture comes in seven passes over the whole of it, which must
// be held at once; past this, the machine would rather be spared.
constexpr qint64 largest_interlaced_bytes = qint64(1) << 30;

// Decodes any PNG with libpng and deflates it again as 8-bit RGB, a row at a
// time when it is not interlaced.
void decode_into(QFile& file, const QString& path, const PngChunks::Header& header, PdfFile& out)
{
    const auto fail
        = [&path](const QString& reason) { return failure(QStringLiteral("cannot read %1: %2").arg(path, reason)); };
    if (!file.seek(0))
        throw fail(file.errorString());
    PngInput input { &file, {} };
    PngReadGuard guard;
    guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &input, on_png_error, on_png_warning);
    if (!guard.png)
        throw std::bad_alloc();
    guard.info = png_create_info_struct(guard.png);
    if (!guard.info)
        throw std::bad_alloc();
    png_set_read_fn(guard.png, &input, on_png_read);

    int passes = 1;
    if (!png_begin(guard.png, guard.info, &passes))
        throw fail(QString::fromUtf8(input.error));
    const quint32 width = png_get_image_width(guard.png, guard.info);
    const quint32 height = png_get_image_height(guard.png, guard.info);
    if (width != header.width || height != header.height
        || png_get_rowbytes(guard.png, guard.info) != std::size_t(width) * 4)
        throw fail(QStringLiteral("libpng does not give it as RGBA"));

    // Measured on slides of 1920 x 1080 (bench/bench_pdf_document.cpp):
    // zlib's level 1 packs them within 4 % of its default level in three
    // quarters of the time, as PngWriter found for its own files.
    Deflater deflater(out, 1);
    std::vector<std::uint8_t> rgb(std::size_t(width) * 3);
    if (passes == 1) {
        std::vector<std::uint8_t> rgba(std::size_t(width) * 4);
        png_bytep row = rgba.data();
        for (quint32 y = 0; y < height; ++y) {
            if (!png_rows(guard.png, &row, 1))
                throw fail(QString::fromUtf8(input.error));
            over_white(rgba.data(), rgb.data(), width);
            deflater.add(rgb.data(), rgb.size());
        }
    } else {
        if (qint64(width) * qint64(height) * 4 > largest_interlaced_bytes)
            throw fail(QStringLiteral("an interlaced picture of %1 x %2 pixels is too large").arg(width).arg(height));
        std::vector<std::uint8_t> image(std::size_t(width) * 4 * height);
        std::vector<png_bytep> rows(height);
        for (quint32 y = 0; y < height; ++y)
            rows[y] = image.data() + std::size_t(y) * width * 4;
        if (!png_whole_image(guard.png, rows.data()))
            throw fail(QString::fromUtf8(input.error));
        for (quint32 y = 0; y < height; ++y) {
            over_white(rows[y], rgb.data(), width);
            deflater.add(rgb.data(), rgb.size());
        }
    }
    // The rest of the file, to its end chunk: a picture cut short is refused
    // here as it is when copied.
    if (!png_end(guard.png))
        throw fail(QString::fromUtf8(input.error));
    deflater.finish();
}

// Adds a picture as an image object and a page that shows it, and returns the
// page's object number.
int add_page(PdfFile& out, int pages, const QString& path, std::vector<char>& buffer)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw failure(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    PngChunks png(file, path, buffer);
    const PngChunks::Header header = png.header();

    PngChunks::Chunk chunk = png.next();
    bool transparent_colour = false;
    while (!chunk.is("IDAT")) {
        if (chunk.is("IEND"))
            png.fail(QStringLiteral("the file is damaged: it holds no pixels"));
        if (chunk.critical() && !chunk.is("PLTE"))
            png.fail(QStringLiteral("it holds a chunk %1 that no reader knows").arg(QLatin1String(chunk.type)));
        if (chunk.is("tRNS"))
            transparent_colour = true;
        png.skip(chunk);
        chunk = png.next();
    }

    // What Tarnwick saves, whose rows PDF's FlateDecode undoes with PNG's own
    // filters: copied as it is, with neither decoding nor compressing again.
    const bool as_is = header.bit_depth == 8 && (header.colour_type == 2 || header.colour_type == 0)
        && header.interlace == 0 && !transparent_colour;
    const bool grey = as_is && header.colour_type == 0;
    const QByteArray width = QByteArray::number(header.width);
    const QByteArray height = QByteArray::number(header.height);

    const int image = out.new_object();
    const int length = out.new_object();
    out.begin_object(image);
    QByteArray dictionary = "<< /Type /XObject /Subtype /Image /Width " + width + " /Height " + height
        + (grey ? " /ColorSpace /DeviceGray" : " /ColorSpace /DeviceRGB") + " /BitsPerComponent 8 /Filter /FlateDecode";
    if (as_is)
        dictionary += " /DecodeParms << /Predictor 15 /Colors " + QByteArray(grey ? "1" : "3")
            + " /BitsPerComponent 8 /Columns " + width + " >>";
    dictionary += " /Length " + QByteArray::number(length) + " 0 R >>\nstream\n";
    out.write(dictionary);
    const qint64 start = out.written();
    if (as_is) {
        unsigned char zlib_header[2];
        qint64 header_bytes = 0;
        const auto copy = [&](const char* block, qint64 size, qint64) {
            for (qint64 i = 0; i < size && header_bytes < 2; ++i)
                zlib_header[header_bytes++] = static_cast<unsigned char>(block[i]);
            out.write(block, size);
        };
        for (; chunk.is("IDAT"); chunk = png.next())
            png.pass(chunk, copy);
        // The header of a zlib stream, which is all that is checked of it
        // short of decoding it.
        if (header_bytes < 2 || (zlib_header[0] & 0x0f) != 8 || (zlib_header[0] >> 4) > 7
            || ((zlib_header[0] << 8) | zlib_header[1]) % 31 != 0 || (zlib_header[1] & 0x20) != 0)
            png.fail(QStringLiteral("the file is damaged: its pixels are not compressed as a PNG's are"));
        while (!chunk.is("IEND")) {
            if (chunk.is("IDAT"))
                png.fail(QStringLiteral("the file is damaged: its pixels are split by other chunks"));
            if (chunk.critical())
                png.fail(QStringLiteral("it holds a chunk %1 that no reader knows").arg(QLatin1String(chunk.type)));
            png.skip(chunk);
            chunk = png.next();
        }
        png.skip(chunk);
    } else {
        decode_into(file, path, header, out);
    }
    const qint64 stream_length = out.written() - start;
    out.write("\nendstream\nendobj\n");
    out.object(length, QByteArray::number(stream_length));

    const double scale
        = std::min(1.0, double(PdfDocument::largest_page_side) / double(std::max(header.width, header.height)));
    const QByteArray page_width = points(double(header.width) * scale);
    const QByteArray page_height = points(double(header.height) * scale);
    const QByteArray drawing = "q " + page_width + " 0 0 " + page_height + " 0 0 cm /Im0 Do Q\n";
    const int contents = out.new_object();
    out.object(contents, "<< /Length " + QByteArray::number(drawing.size()) + " >>\nstream\n" + drawing + "endstream");
    const int page = out.new_object();
    out.object(page,
        "<< /Type /Page /Parent " + QByteArray::number(pages) + " 0 R /MediaBox [0 0 " + page_width + " " + page_height
            + "] /Resources << /XObject << /Im0 " + QByteArray::number(image) + " 0 R >> >> /Contents "
            + QByteArray::number(contents) + " 0 R >>");
    return page;
}

} // namespace

QString PdfDocument::proposed_path(const QString& folder, const QDateTime& now)
{
    return QDir(folder).filePath(QStringLiteral("slides_%1.pdf").arg(now.toString(QStringLiteral("yyyyMMdd_HHmmss"))));
}

int PdfDocument::write(const QStringList& pictures, const QString& path)
{
    QStringList present;
    for (const QString& picture : pictures)
        if (QFileInfo::exists(picture))
            present.append(picture);
    if (present.isEmpty())
        throw failure(QStringLiteral("none of the %1 screenshots exists any more").arg(pictures.size()));

    // The file is replaced by a rename, which would swap a device or a pipe
    // given here for a regular file (/dev/null the system's own, as root).
    struct stat target;
    if (::stat(QFile::encodeName(path).constData(), &target) == 0 && !S_ISREG(target.st_mode))
        throw failure(QStringLiteral("cannot write %1: it exists and is not a regular file").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    PdfFile out(file, path);
    try {
        // The high bytes tell a program that guesses at a file's kind that
        // this one is binary.
        out.write("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
        const int catalog = out.new_object();
        const int pages = out.new_object();
        const int info = out.new_object();
        out.object(catalog, "<< /Type /Catalog /Pages " + QByteArray::number(pages) + " 0 R >>");
        out.object(info, "<< /Creator (Tarnwick) /Producer (Tarnwick) >>");

        std::vector<char> buffer(64 * 1024);
        QByteArray kids;
        for (const QString& picture : present)
            kids += QByteArray::number(add_page(out, pages, picture, buffer)) + " 0 R ";
        out.object(pages,
            "<< /Type /Pages /Kids [ " + kids + "] /Count " + QByteArray::number(qsizetype(present.size())) + " >>");
        out.finish(catalog, info);
    } catch (const std::bad_alloc&) {
        throw failure(QStringLiteral("cannot write %1: out of memory").arg(path));
    }
    if (!file.commit())
        throw failure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return int(present.size());
}
