// The loop's texts: tray tooltip and notification.
#include "sync/background.h"

#include <gtest/gtest.h>

namespace dorv::sync {
namespace {

// Compares the texts of the tray tooltip and the notification with complete expected strings, so a
// change of wording or punctuation fails here. The tooltip shows exact counts up to 99 and "99+"
// from 100 on, with no count for zero. The notification depends on the messages, on whether the
// window is shown and on the two switches.
TEST(BackgroundTexts, TrayTooltip) {
  EXPECT_EQ(tray_tooltip_text(0), "Dorv");
  EXPECT_EQ(tray_tooltip_text(1), "Dorv \u2014 1 unread");
  EXPECT_EQ(tray_tooltip_text(99), "Dorv \u2014 99 unread");
  EXPECT_EQ(tray_tooltip_text(100), "Dorv \u2014 99+ unread");
  EXPECT_EQ(tray_tooltip_text(UINT32_MAX), "Dorv \u2014 99+ unread");
}

// The id is copied from email before email is moved from, so these two steps must keep their
// order.
NewMessage msg(std::string name, std::string email, bool secure) {
  NewMessage m;
  m.id = email;
  m.from_name = std::move(name);
  m.from_email = std::move(email);
  m.is_secure = secure;
  return m;
}

TEST(BackgroundTexts, NotificationTable) {
  const NotificationSwitches defaults;  // secure on, regular off
  const NotificationSwitches both{true, true};
  struct Case {
    std::vector<NewMessage> messages;
    bool shown;
    NotificationSwitches switches;
    std::optional<std::string> want;
  };
  // One secure message is enough to notify under the default switches, and the count then includes
  // the regular ones: one secure and two regular give "3 new messages".
  const Case cases[] = {
      {{msg("", "ann@x.test", true)}, false, defaults, "ann@x.test sent you a secure message"},
      {{msg("Ann", "ann@x.test", true)}, false, defaults, "Ann sent you a secure message"},
      {{msg("a", "1", false), msg("b", "2", true), msg("c", "3", false)}, false, defaults, "3 new messages"},
      {{msg("a", "1", false), msg("b", "2", false)}, false, defaults, std::nullopt},  // regular switch off
      {{msg("Bob", "b@x", false)}, false, both, "New message from Bob"},
      {{msg("Ann", "ann@x.test", true)}, true, both, std::nullopt},  // window shown
      {{}, false, both, std::nullopt},
      {{msg("Ann", "ann@x.test", true)}, false, NotificationSwitches{false, true}, std::nullopt},
      // The sender's name is the sender's own text: markup in it is shown, never interpreted.
      {{msg("<b>Eve</b> & co", "e@x", true)}, false, defaults, "&lt;b&gt;Eve&lt;/b&gt; &amp; co sent you a secure message"},
      {{msg("", "a<b>@x", false)}, false, both, "New message from a&lt;b&gt;@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_body(c.messages, c.shown, c.switches), c.want);
}

}  // namespace
}  // namespace dorv::sync
