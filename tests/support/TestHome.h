#pragma once
// A temporary home folder for tests: DB/ with fresh copies of the delivered
// register files, templates/ (when the build has them) and an empty
// profile.Ini place. Removed when the object goes.

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

namespace kt::test {

// The build's program folder (DB/, templates/, the executables).
QString binDir();
// The source tree (for fixtures kept beside the tests).
QString sourceDir();

class TestHome {
public:
    TestHome();
    ~TestHome();
    QString dir() const { return m_dir.path(); }
    QString basePath() const;
    QString loadPath() const;
    // A connection on this home's working register (opened once per name).
    QSqlDatabase db(const QString &connection = QStringLiteral("test"));

private:
    QTemporaryDir m_dir;
    QStringList m_connections;
};

} // namespace kt::test
