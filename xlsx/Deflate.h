#pragma once
// A worksheet's XML compressed while it is being written, on several cores:
// the bytes are cut into pieces, each deflated by a worker with the previous
// piece's last 32 KB as its dictionary, and the pieces' output written in
// order into one raw deflate stream (a zip entry's data, as a parallel gzip
// makes it). The CRC-32 and both sizes are kept for the entry's header.

#include <QByteArray>
#include <QString>
#include <deque>
#include <future>
#include <cstdio>

namespace kt::xlsx::detail {

class ParallelDeflate {
public:
    // Writes into `out` (at its current position); `level` 0..9;
    // `workers` 0: one per core, at most 8.
    ParallelDeflate(std::FILE *out, QString path, int level, int workers = 0);
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate &) = delete;
    ParallelDeflate &operator=(const ParallelDeflate &) = delete;

    // Takes the bytes (the buffer is left empty). Throws Error when the
    // output cannot be written.
    void add(QByteArray &bytes);
    // Ends the stream; throws Error.
    void finish();

    quint32 crc() const { return m_crc; }
    qint64 size() const { return m_size; }
    qint64 compressedSize() const { return m_compressed; }

    // How big a piece is.
    static constexpr qsizetype kPiece = qsizetype(1) << 20;

private:
    struct Done {
        QByteArray data;
        quint32 crc;
        qint64 size;
        bool ok;
    };
    void submit(bool last);
    void collect(bool all);

    std::FILE *m_out;
    QString m_path;
    int m_level, m_workers;
    QByteArray m_piece, m_dict;
    std::deque<std::future<Done>> m_running;
    quint32 m_crc = 0;
    qint64 m_size = 0, m_compressed = 0;
    bool m_finished = false;
};

} // namespace kt::xlsx::detail
