#include <gtest/gtest.h>

#include <string>

#include "commands/inbox.h"
#include "commands/inbox_query.h"
#include "db/database.h"

// Statements the page asks for at every start must come from an index, not from sorting or reading
// every message: the plan of each may neither scan the whole table nor hold a temporary sort.
TEST(QueryIndexes, StartStatementsReadTheirIndex) {
  struct Case {
    std::string sql;
    const char* index;
  };
  const Case cases[] = {
      {dorv::commands::inbox_statement(dorv::commands::InboxFilter{}), "idx_messages_inbox_date"},
      {std::string(dorv::commands::kDeletedMessageIdsSql), "idx_messages_deleted"},
  };
  auto conn = dorv::db::open_in_memory_database();
  ASSERT_TRUE(conn.ok());
  for (const auto& c : cases) {
    auto plan = conn->prepare("EXPLAIN QUERY PLAN " + c.sql);
    ASSERT_TRUE(plan.ok()) << plan.error();
    std::string details;
    while (plan->step().value_or(false)) details += plan->get_text(3).value_or("") + "\n";
    EXPECT_NE(details.find(c.index), std::string::npos) << details;
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
    EXPECT_EQ(details.find("SCAN messages\n"), std::string::npos) << details;
  }
}
