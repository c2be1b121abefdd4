// The layouts as data: the public tables agree with the column layouts the tests expect (written
// out independently in LogTestUtil.h), in both layouts and both versions, whichever layout this
// build converts into; and the schemas build exactly the build's layout from them.
#include <gtest/gtest.h>

#include "LogTestUtil.h"

namespace {

using qv::RecordLayout;

// Case pairs each layout table with the independent expectation function for the same log kind, so
// one loop checks alarm and event tables alike.
struct Case {
    const qv::LogLayoutTable& table;
    // expected takes the layout as a bool, derived from comparing with kLegacy; for example,
    // AlarmColumns(true, 2) yields 17 columns with TagName 40 wide.
    qvlogtest::Columns (*expected)(bool legacy, int version);
};

TEST(LayoutTableTest, TablesMatchTheExpectedColumns) {
    const Case cases[] = {{qv::AlarmLayout(), &qvlogtest::AlarmColumns},
                          {qv::EventLayout(), &qvlogtest::EventColumns}};
    for (const Case& c : cases) {
        // Both layouts and both versions are checked whichever layout this build uses, since the
        // tables carry widths for each.
        for (RecordLayout layout : {RecordLayout::kCurrent, RecordLayout::kLegacy}) {
            for (int version : {1, 2}) {
                SCOPED_TRACE(std::string(c.table.pszKind) + " layout " +
                             std::to_string(static_cast<int>(layout)) + " version " +
                             std::to_string(version));
                const qvlogtest::Columns want =
                    c.expected(layout == RecordLayout::kLegacy, version);
                // ASSERT ends the whole test on a count mismatch, so the loop below never indexes
                // pColumns past the table's columns.
                ASSERT_EQ(c.table.ColumnCount(version), static_cast<int>(want.size()));
                // The count must map back to its version, e.g. 17 alarm columns to 2 and 15 to 1.
                EXPECT_EQ(c.table.VersionOfColumnCount(static_cast<int>(want.size())), version);
                // The row is the deletion-flag byte plus every width; legacy alarm version 1 gives
                // 1 + 271 = 272.
                EXPECT_EQ(c.table.RowLength(layout, version), qvlogtest::RecordLength(want));
                for (size_t i = 0; i < want.size(); ++i) {
                    // The same index serves both versions because the version-2 columns are
                    // appended after the version-1 ones.
                    const qv::LayoutColumn& col = c.table.pColumns[i];
                    EXPECT_EQ(col.pszName, want[i].name);
                    EXPECT_EQ(qv::TypeLetterOf(col.member), want[i].type);
                    EXPECT_EQ(col.Width(layout, version), want[i].width);
                    EXPECT_EQ(col.nDecimals, want[i].decimals);
                    EXPECT_TRUE(col.InVersion(version));
                    // The lookup must return this very entry, which also shows member names are
                    // unique within the table.
                    EXPECT_EQ(c.table.FindMember(col.pszMember), &col);
                }
            }
        }
        // A count matching no version, here one short of the version-2 count, maps to 0.
        EXPECT_EQ(c.table.VersionOfColumnCount(c.table.nColumnsV2 - 1), 0);
        EXPECT_EQ(c.table.FindMember("noSuchMember"), nullptr);
    }
}

TEST(LayoutTableTest, RecordsOfThisBuildMatchTheTable) {
    // The build's layout as an integer indexes the per-layout arrays nRecordSize, nOffset and
    // nSize.
    const int build = static_cast<int>(qv::BuildLayout());
#if defined(QUORVEL32_LEGACY_LAYOUT) && QUORVEL32_LEGACY_LAYOUT
    EXPECT_EQ(qv::BuildLayout(), RecordLayout::kLegacy);
#else
    EXPECT_EQ(qv::BuildLayout(), RecordLayout::kCurrent);
#endif
    // The build layout's record size, offsets and sizes must equal the compiled structs, so a
    // struct change not mirrored in the table fails here.
    EXPECT_EQ(qv::AlarmLayout().nRecordSize[build], sizeof(ALMEVENT));
    EXPECT_EQ(qv::EventLayout().nRecordSize[build], sizeof(LOGEVENT2));
    const qv::LayoutColumn* tag = qv::AlarmLayout().FindMember("tagName");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->nOffset[build], offsetof(ALMEVENT, tagName));
    EXPECT_EQ(tag->nSize[build], sizeof(ALMEVENT::tagName));
    const qv::LayoutColumn* stn = qv::EventLayout().FindMember("loggingStn");
    ASSERT_NE(stn, nullptr);
    EXPECT_EQ(stn->nOffset[build], offsetof(LOGEVENT2, loggingStn));
    // The sizes for both layout indices are pinned to fixed numbers, since only the build's own
    // layout can be checked with sizeof.
    EXPECT_EQ(qv::AlarmLayout().nRecordSize[0], 630);
    EXPECT_EQ(qv::AlarmLayout().nRecordSize[1], 293);
    EXPECT_EQ(qv::EventLayout().nRecordSize[0], 728);
    EXPECT_EQ(qv::EventLayout().nRecordSize[1], 250);
}

// The schemas build the build's own layout from the tables.
TEST(LayoutTableTest, SchemasBuildTheTablesColumns) {
    const RecordLayout build = qv::BuildLayout();
    for (int version : {1, 2}) {
        LgaSchema alarm(static_cast<LGA_SCHEMA_VER>(version));
        LgeSchema event(static_cast<LGE_SCHEMA_VER>(version));
        // The schema's fields exist only after CreateFieldDesc, so it runs before any count,
        // length or field query.
        alarm.CreateFieldDesc();
        event.CreateFieldDesc();
        const std::pair<ZDbfSchema*, const qv::LogLayoutTable*> schemas[] = {
            {&alarm, &qv::AlarmLayout()}, {&event, &qv::EventLayout()}};
        for (const auto& [schema, table] : schemas) {
            SCOPED_TRACE(std::string(table->pszKind) + " version " + std::to_string(version));
            // ASSERT stops the test on a count mismatch, so GetField below is never asked for an
            // index the schema lacks.
            ASSERT_EQ(schema->GetNumOfFields(), table->ColumnCount(version));
            EXPECT_EQ(schema->GetRecordLength(), table->RowLength(build, version));
            for (int i = 0; i < table->ColumnCount(version); ++i) {
                const ZDbfField* f = schema->GetField(i);
                EXPECT_STREQ(f->GetName().GetString(), table->pColumns[i].pszName);
                EXPECT_EQ(f->GetWidth(), table->pColumns[i].Width(build, version));
            }
        }
    }
}

}  // namespace

namespace {

// Schemas of either layout's widths, whichever layout this build converts into.
TEST(LayoutTableTest, SchemasOfEitherLayout) {
    for (qv::LogKind kind : {qv::LogKind::kAlarm, qv::LogKind::kEvent}) {
        for (qv::RecordLayout layout : {qv::RecordLayout::kCurrent, qv::RecordLayout::kLegacy}) {
            for (int version : {1, 2}) {
                // NewLogSchema takes the layout as an argument, so widths of the layout this build
                // does not use are also produced; the unique_ptr owns the schema.
                std::unique_ptr<ZDbfSchema> schema(qv::NewLogSchema(kind, version, layout));
                schema->CreateFieldDesc();
                const qv::LogLayoutTable& table = qv::LayoutOf(kind);
                EXPECT_EQ(schema->GetRecordLength(), table.RowLength(layout, version));
                EXPECT_EQ(schema->GetNumOfFields(), table.ColumnCount(version));
                // The schema's runtime class must follow the log kind.
                EXPECT_TRUE(schema->IsKindOf(kind == qv::LogKind::kAlarm
                                                 ? RUNTIME_CLASS(LgaSchema)
                                                 : RUNTIME_CLASS(LgeSchema)));
            }
        }
    }
}

}  // namespace
