#include <gtest/gtest.h>

#include <string>

#include "commands/inbox_query.h"
#include "db/database.h"

// The inbox page must come from an index, not from sorting every message: the plan of the statement
// the inbox commands prepare may not hold a temporary sort.
TEST(QueryIndexes, InboxPageReadsNewestFirstFromAnIndex) {
  auto conn = dorv::db::open_in_memory_database();
  ASSERT_TRUE(conn.ok());
  dorv::commands::InboxFilter filter;
  auto plan = conn->prepare("EXPLAIN QUERY PLAN " + dorv::commands::inbox_statement(filter));
  ASSERT_TRUE(plan.ok()) << plan.error();
  std::string details;
  while (plan->step().value_or(false)) details += plan->get_text(3).value_or("") + "\n";
  EXPECT_NE(details.find("idx_messages_inbox_date"), std::string::npos) << details;
  EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
}
