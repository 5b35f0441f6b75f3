/*
 * Compresses a byte stream on worker threads while the calling thread does all the writing. add()
 * fills a piece, submit() hands full ones to workers, and collect() takes results from the front
 * of the queue, writes them and updates the checksum and sizes. Workers use only their own copies,
 * so no lock is needed. The totals are complete only after finish().
 */
#include "xlsx/Deflate.h"
#include "xlsx/Error.h"
#include "xlsx/Internal.h"

#include <QFileInfo>

#include <QCoreApplication>
#include <algorithm>
#include <thread>
#include <zlib.h>

namespace kt::xlsx::detail {

namespace {
QString tr(const char *s) { return QCoreApplication::translate("xlsx", s); }
} // namespace

ParallelDeflate::ParallelDeflate(std::FILE *out, QString path, int level, int workers)
    : m_out(out), m_path(std::move(path)), m_level(level), m_workers(workers)
{
    // An unknown core count is reported as 0 and becomes 1; 16 cores become 8.
    if (m_workers <= 0)
        m_workers = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    m_crc = quint32(crc32(0L, Z_NULL, 0));
}

ParallelDeflate::~ParallelDeflate()
{
    // Workers still running finish before their input goes.
    for (auto &f : m_running)
        if (f.valid())
            f.wait();
}

void ParallelDeflate::add(QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const qsizetype take = std::min(left, kPiece - m_piece.size());
        m_piece.append(p, take);
        p += take;
        left -= take;
        // Sent as not last even if the data ends here: only finish() knows the end, and it may
        // then submit an empty piece.
        if (m_piece.size() == kPiece)
            submit(false);
    }
    bytes.clear();
}

void ParallelDeflate::submit(bool last)
{
    QByteArray piece = std::move(m_piece);
    m_piece = QByteArray();
    m_piece.reserve(kPiece);
    // Taken before m_dict is replaced, so it is the tail of the previous piece. Being uncompressed
    // input, it lets a worker start without waiting for that piece's output.
    QByteArray dict = m_dict;
    m_dict = piece.right(32768);
    const int level = m_level;
    m_running.push_back(std::async(std::launch::async, [piece = std::move(piece), dict = std::move(dict), level, last]() {
        Done d;
        d.size = piece.size();
        d.crc = quint32(crc32(0L, reinterpret_cast<const Bytef *>(piece.constData()), uInt(piece.size())));
        d.ok = false;
        z_stream z = {};
        // Negative window bits give raw deflate, without zlib header or trailer.
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return d;
        if (!dict.isEmpty())
            deflateSetDictionary(&z, reinterpret_cast<const Bytef *>(dict.constData()), uInt(dict.size()));
        // One deflate call must hold everything; the extra 64 bytes leave room for the flush
        // marker.
        d.data.resize(qsizetype(deflateBound(&z, uLong(piece.size()))) + 64);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(piece.constData()));
        z.avail_in = uInt(piece.size());
        z.next_out = reinterpret_cast<Bytef *>(d.data.data());
        z.avail_out = uInt(d.data.size());
        // Every piece but the last ends on a byte boundary (a sync flush),
        // so that the pieces join into one stream.
        const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        d.ok = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
        d.data.resize(qsizetype(z.total_out));
        deflateEnd(&z);
        return d;
    }));
    collect(false);
}

// With 8 workers the caller blocks once more than 16 pieces are queued, which bounds the memory
// held.
void ParallelDeflate::collect(bool all)
{
    // The oldest pieces in order, waiting only when too many are running.
    while (!m_running.empty()
           && (all || int(m_running.size()) > 2 * m_workers
               || m_running.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
        Done d = m_running.front().get();
        m_running.pop_front();
        if (!d.ok)
            throw Error(m_path, tr("не сжимается лист книги"));
        if (std::fwrite(d.data.constData(), 1, size_t(d.data.size()), m_out) != size_t(d.data.size()))
            throw Error(m_path, writeFailure(QFileInfo(m_path).absolutePath(), tr("не записывается временный файл")));
        // Joins checksums made separately, so it needs the piece's uncompressed length and the
        // original order.
        m_crc = quint32(crc32_combine(m_crc, d.crc, z_off_t(d.size)));
        m_size += d.size;
        m_compressed += d.data.size();
    }
}

void ParallelDeflate::finish()
{
    if (m_finished)
        return;
    // Submitted even when m_piece is empty, because the stream needs its final block.
    submit(true);
    collect(true);
    // Brings out write errors still hidden in the stdio buffer.
    if (std::fflush(m_out) != 0)
        throw Error(m_path, writeFailure(QFileInfo(m_path).absolutePath(), tr("не записывается временный файл")));
    m_finished = true;
}

} // namespace kt::xlsx::detail
