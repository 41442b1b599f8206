// Snapshots in SQLite and in files: bit for bit back, old schemas brought up, bad
// databases and bad files refused with their reason.
#include "records/snapshot_file.h"
#include "records/record_store.h"
#include "unit/records/snapshot_samples.h"
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

namespace {

void expectSame(const Snapshot &a, const Snapshot &b)
{
    EXPECT_EQ(a.takenUtc, b.takenUtc);
    EXPECT_EQ(a.port, b.port);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.note, b.note);
    EXPECT_EQ(a.programVersion, b.programVersion);
    EXPECT_EQ(a.areas, b.areas);
    EXPECT_EQ(a.refused, b.refused);
}

} // namespace

TEST(SnapshotStore, KeepsSnapshotsBitForBitNewestFirst)
{
    QTemporaryDir dir;
    TRecordStore store(dir.filePath("s/snapshots.sqlite"));
    ASSERT_TRUE(store.open()) << store.lastError().toStdString();
    const Snapshot s = sample();
    const qint64 first = store.add(s);
    ASSERT_GT(first, 0) << store.lastError().toStdString();
    Snapshot second = s;
    second.reason = SnapshotReason::ManualBackup;
    second.areas.remove(CalibrationArea::FlowTable); // not known then: absent, never zeros
    second.refused.clear();
    const qint64 id2 = store.add(second);
    ASSERT_TRUE(store.addRefused(first, CalibrationArea::Thermometer, s.refused[CalibrationArea::Thermometer]));

    const QList<Snapshot> all = store.list();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, id2);
    expectSame(all[1], s);
    EXPECT_FALSE(all[0].areas.contains(CalibrationArea::FlowTable));
    expectSame(*store.get(first), s);
    EXPECT_FALSE(store.get(999));
}

TEST(SnapshotStore, BringsAnOlderSchemaUpAndRefusesANewerOrDamagedOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("old.sqlite");
    QString error;
    ASSERT_TRUE(TRecordStore::migrateTo(path, 1, &error)) << error.toStdString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old");
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("INSERT INTO snapshot(taken_utc, port, reason, note, program_version) VALUES("
                           "'2026-01-01T00:00:00.000Z', 'COM3', 'manual-backup', 'old', '0.9')"));
        ASSERT_TRUE(q.exec("INSERT INTO area VALUES(1, 'zero', x'00010002000300040005000600070008')"));
        db.close();
    }
    QSqlDatabase::removeDatabase("old");
    {
        TRecordStore store(path);
        ASSERT_TRUE(store.open()) << store.lastError().toStdString();
        const QList<Snapshot> all = store.list();
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all[0].note, "old");
        EXPECT_EQ(all[0].areas.value(CalibrationArea::Zero), (QVector<quint16>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_TRUE(all[0].meterSerial.isEmpty()) << "not known then";
        Snapshot withSerial = sample();
        withSerial.meterSerial = QStringLiteral("KST-00417");
        const qint64 id = store.add(withSerial);
        EXPECT_GT(id, 0); // the new tables are there
        ASSERT_TRUE(store.get(id));
        EXPECT_EQ(store.get(id)->meterSerial, "KST-00417");
        EXPECT_GT(store.beginRestore(id, 1, {CalibrationArea::Zero}), 0) << store.lastError().toStdString();
    }

    const struct
    {
        const char *name;
        QByteArray content; // written over a fresh file
        const char *says;
    } bad[] = {
        {"damaged", QByteArray(4096, '\x5a'), "повреждена"},
    };
    for (const auto &c : bad) {
        const QString damaged = dir.filePath(QString::fromLatin1(c.name));
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        TRecordStore store(damaged);
        EXPECT_FALSE(store.open());
        EXPECT_TRUE(store.lastError().contains(QString::fromUtf8(c.says))) << store.lastError().toStdString();
        EXPECT_EQ(store.add(sample()), 0);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.content) << "left as it was";
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
        db.setDatabaseName(dir.filePath("newer.sqlite"));
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec("PRAGMA user_version=99");
        db.close();
    }
    QSqlDatabase::removeDatabase("newer");
    TRecordStore newer(dir.filePath("newer.sqlite"));
    EXPECT_FALSE(newer.open());
    EXPECT_TRUE(newer.lastError().contains("более новой")) << newer.lastError().toStdString();
}

TEST(SnapshotFile, RoundTripsAndRefusesBadFilesWithTheReason)
{
    const Snapshot s = MeterSample();
    const QByteArray file = SnapshotFile::Export(s);
    QString error;
    const auto back = SnapshotFile::Import(file, &error);
    ASSERT_TRUE(back) << error.toStdString();
    expectSame(*back, s);
    EXPECT_TRUE(file.contains("\"8ccd\""));
    EXPECT_TRUE(file.contains("998.2"));

    const auto edited = [&](const QByteArray &from, const QByteArray &to) {
        QByteArray f = file;
        return f.replace(from, to);
    };
    // The density's value made huge while its registers stay.
    QJsonObject doc = QJsonDocument::fromJson(file).object();
    QJsonArray areas = doc["areas"].toArray();
    QJsonObject density = areas[0].toObject();
    density["values"] = QJsonArray{1e308, 1};
    areas[0] = density;
    doc["areas"] = areas;
    const QByteArray hugeNumber = QJsonDocument(doc).toJson();
    const struct
    {
        const char *name;
        QByteArray file;
        const char *says;
    } cases[] = {
        {"truncated", file.left(file.size() / 2), "JSON"},
        {"foreign", "{\"name\": \"something else\"}", "не снимок"},
        {"newer format", edited("\"format_version\": 1", "\"format_version\": 7"), "версия формата"},
        {"unknown area", edited("\"thermometer\"", "\"thermostat\""), "неизвестная область"},
        {"register not hex", edited("\"8ccd\"", "\"8ccz\""), "шестнадцатеричные"},
        {"register count", edited("\"8ccd\",", ""), "3 регистров"},
        {"huge number", hugeNumber, "не совпадают"},
        {"wrong type", edited("\"registers\": [", "\"registers\": {\"x\": ["), "JSON"},
        {"unknown reason", edited("before-flow-save", "because"), "причина"},
        {"too large", QByteArray(SnapshotFile::MaxFileSize + 1, ' '), "больше"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_FALSE(SnapshotFile::Import(c.file, &error));
        EXPECT_TRUE(error.startsWith("Файл снимка не принят: ")) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
    }
}

TEST(SnapshotStore, WhichMeterASnapshotCameFrom)
{
    Snapshot s = MeterSample();
    s.id = 7;
    const struct
    {
        const char *snapshot, *meter;
        bool other;
    } cases[] = {
        {"SN-A", "SN-A", false}, {"SN-A", "SN-B", true}, {"", "SN-B", false}, {"SN-A", "", false}, {"", "", false},
    };
    for (const auto &c : cases) {
        s.meterSerial = QString::fromUtf8(c.snapshot);
        EXPECT_EQ(FromOtherMeter(s, QString::fromUtf8(c.meter)), c.other) << c.snapshot << " / " << c.meter;
    }
    s.meterSerial = "SN-A";
    EXPECT_EQ(OtherMeterText(s, "SN-B"), "Снимок №7 снят с другого прибора (серийный номер SN-A), подключён прибор с номером SN-B");
    // A file keeps it; one without it reads as unknown.
    QString error;
    const std::optional<Snapshot> back = SnapshotFile::Import(SnapshotFile::Export(s), &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->meterSerial, "SN-A");
    s.meterSerial.clear();
    EXPECT_FALSE(SnapshotFile::Export(s).contains("meter_serial"));
}

// A password in a store's address is refused, and no message repeats it.
TEST(StoreAddress, APasswordGivenIsNeverRepeated)
{
    for (const char *address : {"postgresql://kestro:s3cret@127.0.0.1:1/plant",
                                "postgresql://kestro@127.0.0.1:1/plant?password=s3cret",
                                "postgresql://kestro:s3cret@bad host/plant"}) {
        TRecordStore store(QString::fromLatin1(address));
        EXPECT_FALSE(store.open()) << address;
        EXPECT_FALSE(store.lastError().isEmpty()) << address;
        EXPECT_FALSE(store.lastError().contains(QLatin1String("s3cret"))) << store.lastError().toStdString();
        EXPECT_FALSE(store.path().contains(QLatin1String("s3cret"))) << store.path().toStdString();
    }
}
