#pragma once
// Generated busy-channel server traffic, the same bytes for the
// microbenchmarks and the flood server: a fixed population of users with
// realistic nick, ident and host lengths talking in a handful of channels.
//
// Mix by line: PRIVMSG 60% (channel talk, a few private messages and
// ACTIONs), JOIN 10%, PART 8%, QUIT 8%, NOTICE 6%, MODE 5%, PING 3%.
// Deterministic for a given seed; no line contains the flood end marker.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::bench {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  std::size_t Between(std::size_t lo, std::size_t hi) { return lo + Next() % (hi - lo + 1); }
  template <class T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[Next() % N];
  }
  template <class T>
  const T& Pick(const std::vector<T>& items) {
    return items[Next() % items.size()];
  }

 private:
  std::uint64_t state_;
};

enum class Mix { kRealistic, kPrivmsgOnly };

namespace detail {

inline constexpr std::array<std::string_view, 64> kWords{
    "the",     "a",      "to",      "is",     "it",     "that",    "and",     "you",    "of",
    "in",      "for",    "on",      "with",   "this",   "i",       "have",    "but",    "not",
    "just",    "what",   "if",      "can",    "so",     "be",      "do",      "was",    "yeah",
    "lol",     "ok",     "thanks",  "build",  "kernel", "patch",   "release", "branch", "merge",
    "commit",  "server", "client",  "socket", "buffer", "thread",  "config",  "debian", "package",
    "version", "error",  "warning", "crash",  "works",  "again",   "maybe",   "think",  "should",
    "would",   "really", "anyone",  "know",   "why",    "because", "https://example.org/issue/4711",
    "😀",      "über",   "::1"};

inline constexpr std::array<std::string_view, 8> kChannels{
    "#linux", "#debian", "#python", "#c++", "#chat-offtopic", "#devops", "#security", "#bots"};

inline constexpr std::array<std::string_view, 8> kQuitReasons{
    "Quit: leaving",
    "Ping timeout: 260 seconds",
    "Read error: Connection reset by peer",
    "Remote host closed the connection",
    "Quit: Konversation terminated!",
    "Client Quit",
    "Quit: WeeChat 3.8",
    "*.net *.split"};

inline constexpr std::array<std::string_view, 6> kPartReasons{
    "", "bye", "Leaving", "later all", "WeeChat 3.8", "gone to lunch, back in an hour"};

inline constexpr std::array<std::string_view, 6> kNotices{
    "*** Notice -- Client connecting: somebody (user@203.0.113.9)",
    "Please read the channel rules at https://example.org/rules",
    "You are now identified for your nickname",
    "This nickname is registered. Please choose a different nickname",
    "[#linux] Welcome! Be nice and read the topic.",
    "Server maintenance in 30 minutes"};

inline std::string Letters(Random& r, std::size_t lo, std::size_t hi, bool allowDigits) {
  static constexpr std::string_view kFirst = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ[]\\`_^{|}";
  static constexpr std::string_view kRest = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_[]";
  const std::size_t n = r.Between(lo, hi);
  std::string s;
  s.reserve(n);
  s.push_back(kFirst[r.Next() % kFirst.size()]);
  while (s.size() < n) {
    const std::string_view set = allowDigits ? kRest : kFirst;
    s.push_back(set[r.Next() % set.size()]);
  }
  return s;
}

// Lower-case letters and digits, as idents and cloaks are.
inline std::string Alnum(Random& r, std::size_t lo, std::size_t hi) {
  static constexpr std::string_view kSet = "abcdefghijklmnopqrstuvwxyz0123456789";
  const std::size_t n = r.Between(lo, hi);
  std::string s;
  s.reserve(n);
  while (s.size() < n) s.push_back(kSet[r.Next() % kSet.size()]);
  return s;
}

struct User {
  std::string nick;
  std::string prefix;  // nick!user@host
};

// Four address octets joined by `dot`, drawn in order.
inline std::string Octets(Random& r, std::string_view dot) {
  std::string out = std::to_string(r.Between(1, 223));
  for (int i = 0; i < 3; ++i) out.append(dot).append(std::to_string(r.Between(i == 2 ? 1 : 0, i == 2 ? 254 : 255)));
  return out;
}

inline std::string Host(Random& r) {
  switch (r.Next() % 5) {
    case 0:
      return "user/" + Alnum(r, 3, 12);
    case 1:
      return "gateway/web/irccloud.com/x-" + Alnum(r, 16, 16);
    case 2:
      return Octets(r, ".");
    case 3:
      return "c-" + Octets(r, "-") + ".hsd1.ca.comcast.net";
    default: {
      const std::string group = std::to_string(r.Between(1, 9999));
      return "2001:db8:" + group + "::" + std::to_string(r.Between(1, 999));
    }
  }
}

inline std::vector<User> Population(Random& r, std::size_t count) {
  std::vector<User> users;
  users.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    User u;
    u.nick = Letters(r, 3, 15, true);
    // A "~" marks an ident that the server could not confirm.
    const bool unconfirmed = r.Next() % 3 == 0;
    const std::string ident = Alnum(r, 3, 10);
    const std::string host = Host(r);
    u.prefix = u.nick + (unconfirmed ? "!~" : "!") + ident + "@" + host;
    users.push_back(std::move(u));
  }
  return users;
}

inline void Sentence(Random& r, std::string& out) {
  // Word counts skewed short, as chat is: mostly 3-12 words, some long.
  std::size_t words = r.Between(1, 12);
  if (r.Next() % 8 == 0) words += r.Between(10, 30);
  for (std::size_t i = 0; i < words; ++i) {
    if (i) out.push_back(' ');
    out.append(r.Pick(kWords));
  }
}

}  // namespace detail

// `lines` lines, each ending in CR LF. `self` is the nick the traffic is
// addressed to for private messages.
inline std::string GenerateTraffic(std::size_t lines, Mix mix, std::uint64_t seed = 1,
                                   std::string_view self = "me") {
  using namespace detail;
  Random r(seed);
  const std::vector<User> users = Population(r, 600);
  std::string out;
  out.reserve(lines * 110);
  for (std::size_t i = 0; i < lines; ++i) {
    const User& u = r.Pick(users);
    const std::string_view channel = r.Pick(kChannels);
    const std::size_t roll = mix == Mix::kPrivmsgOnly ? 0 : r.Next() % 100;
    out.push_back(':');
    if (roll < 60) {
      out.append(u.prefix).append(" PRIVMSG ");
      const std::size_t kind = r.Next() % 100;
      out.append(kind < 7 ? self : channel).append(" :");
      if (kind >= 7 && kind < 10) {
        out.append("\x01" "ACTION ");
        Sentence(r, out);
        out.push_back('\x01');
      } else {
        Sentence(r, out);
      }
    } else if (roll < 70) {
      out.append(u.prefix).append(" JOIN ");
      if (r.Next() % 2) out.push_back(':');
      out.append(channel);
    } else if (roll < 78) {
      out.append(u.prefix).append(" PART ").append(channel);
      const std::string_view reason = r.Pick(kPartReasons);
      if (!reason.empty()) out.append(" :").append(reason);
    } else if (roll < 86) {
      out.append(u.prefix).append(" QUIT :").append(r.Pick(kQuitReasons));
    } else if (roll < 92) {
      if (r.Next() % 2) {
        out.append("irc.example.net NOTICE ").append(self).append(" :").append(r.Pick(kNotices));
      } else {
        out.append(u.prefix).append(" NOTICE ").append(channel).append(" :");
        Sentence(r, out);
      }
    } else if (roll < 97) {
      const User& target = r.Pick(users);
      out.append(u.prefix).append(" MODE ").append(channel).push_back(' ');
      switch (r.Next() % 4) {
        case 0: out.append("+o ").append(target.nick); break;
        case 1: out.append("+v ").append(target.nick); break;
        case 2: out.append("-o ").append(target.nick); break;
        default: out.append("+b *!*@").append(Host(r)); break;
      }
    } else {
      out.pop_back();  // no prefix: "PING :server"
      out.append("PING :irc.example.net");
    }
    out.append("\r\n");
  }
  return out;
}

inline constexpr std::string_view kEndMarker = ":flood PRIVMSG me :__END__\r\n";

}  // namespace tavlo::bench
