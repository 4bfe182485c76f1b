// tavlo-replay --state: each row's lines, played after our own JOIN of #room,
// leave exactly the row's final {"state":...} record.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// TAVLO_BINARY_DIR is a string literal supplied by the build, joined to the path at compile time.
// The tool must already be built there when the test runs.
const std::string kTool = TAVLO_BINARY_DIR "/programs/tavlo-replay/tavlo-replay";

struct Case {
  const char* name;
  // Raw server lines without their line ends; FinalState adds "\r\n" to each and puts our JOIN in
  // front.
  std::vector<std::string> lines;
  // Compared as text, so the order of members, users and fields counts as well as their values.
  std::string state;  // the record, without {"state": and its closing brace
};

// The tool's last {"state":...} record for these lines.
std::string FinalState(const std::vector<std::string>& lines) {
  // The process id keeps test processes that run at the same time from writing over each other's
  // input. Within one process the rows share the path, one after another.
  const std::string path = ::testing::TempDir() + "state-replay-" + std::to_string(::getpid()) + ".in";
  {
    // Binary mode keeps "\r\n" as written, and trunc discards the lines of the previous row. The
    // inner block matters too: leaving it closes the stream, so the whole input is on disk before
    // the tool opens it.
    std::ofstream in(path, std::ios::binary | std::ios::trunc);
    in << ":me!u@h JOIN #room\r\n";
    for (const std::string& line : lines) in << line << "\r\n";
  }
  std::string out;
  // The pipe carries the tool's standard output only; whatever it writes to standard error does
  // not reach the string that is searched below.
  FILE* pipe = ::popen((kTool + " --state " + path).c_str(), "r");
  // Problems come back as text and not as an exception. The text cannot equal a row's state, so
  // the comparison fails and prints the reason beside the row's name, and the next row still runs.
  if (!pipe) return "cannot run " + kTool;
  char buffer[4096];
  // Appends exactly the bytes read, since fread does not terminate the buffer, and stops at the
  // first read that returns nothing.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  ::pclose(pipe);
  // Searches from the end because the output may hold several state records, and only the last one
  // reflects all the lines.
  const std::size_t at = out.rfind("{\"state\":");
  if (at == std::string::npos) return "no state record in: " + out;
  const std::size_t end = out.find('\n', at);
  // The opening {"state": is 9 characters, and the final 1 takes off the brace that closes the
  // record. For {"state":{}} at position 0 the newline is at 12, so the length is 12 - 0 - 9 - 1 =
  // 2 and {} is left. This relies on that brace being the last character before the newline.
  return out.substr(at + 9, end - at - 9 - 1);
}

// A channel record of #room with these members and nothing else known.
std::string Room(const std::string& users, const std::string& topic = "", const std::string& modes = "+") {
  // The arguments are pasted in unescaped, so users must already be JSON pairs of nick and
  // prefixes, such as "alice":"@+", joined by commas. The default "+" stands for a channel with no
  // modes set. Mode letters are expected in alphabetical order and without parameters: after +ntkl
  // secret 10, then -l+m, then -k secret, the row expects "+mnt".
  return R"("#room":{"Topic":")" + topic + R"(","Modes":")" + modes + R"(","Users":{)" + users + "}}";
}
// The record has Users at two levels: inside a channel they map a nick to its prefixes, and here a
// nick to what is known of that person. Someone listed by a plain NAMES reply has prefixes but no
// known fields, hence the "alice":{} in several rows. A second channel is appended to the first by
// hand, with its comma.
std::string State(const std::string& channels, const std::string& users, const std::string& nick = "me") {
  return R"({"Nick":")" + nick + R"(","Channels":{)" + channels + R"(},"Users":{)" + users + "}}";
}
// These fields come from the mask of the JOIN that FinalState writes first. The rows list nicks in
// sorted order, so this entry closes the user list after alice, bob or carol. It must stay defined
// above kCases, whose initialiser reads it, because objects in one file are built in the order
// they are written.
const std::string kMe = R"("me":{"User":"u","Host":"h"})";

// In the mode rows, parameters are handed out letter by letter. "+ov-o alice bob alice" gives
// alice o and bob v, then takes o from alice again, leaving "" and "+". In "+bo *!*@bad alice" the
// b uses up the mask, so the o reaches alice. Prefixes are written in the order of PREFIX and not
// of arrival: +vhq under (qaohv)~&@%+ ends as "~%+". An empty "Away" means away with no text
// known, while a missing "Away" means not away.
const std::vector<Case> kCases = {
    // --- who is in the channel ---
    {"our join alone", {}, State(Room(R"("me":"")"), kMe)},
    {"a plain JOIN brings the mask",
     {":alice!a@h1 JOIN #room"},
     State(Room(R"("alice":"","me":"")"), R"("alice":{"User":"a","Host":"h1"},)" + kMe)},
    {"extended-join brings account and real name; * is no account",
     {":alice!a@h1 JOIN #room acct :Alice A", ":bob!b@h2 JOIN #room * :Bob"},
     State(Room(R"("alice":"","bob":"","me":"")"),
           R"("alice":{"User":"a","Host":"h1","Account":"acct","RealName":"Alice A"},"bob":{"User":"b","Host":"h2","RealName":"Bob"},)" +
               kMe)},
    {"NAMES with one prefix each",
     {":srv 353 me = #room :@alice +bob carol me", ":srv 366 me #room :End of /NAMES list."},
     State(Room(R"("alice":"@","bob":"+","carol":"","me":"")"), R"("alice":{},"bob":{},"carol":{},)" + kMe)},
    {"multi-prefix keeps every prefix, highest first",
     {":srv 353 me = #room :@+alice +@bob me", ":srv 366 me #room :End"},
     State(Room(R"("alice":"@+","bob":"@+","me":"")"), R"("alice":{},"bob":{},)" + kMe)},
    {"userhost-in-names brings user and host",
     {":srv 353 me @ #room :@alice!a@h1 me!u@h", ":srv 366 me #room :End"},
     State(Room(R"("alice":"@","me":"")"), R"("alice":{"User":"a","Host":"h1"},)" + kMe)},
    {"the older 353 form without a channel type",
     {":srv 353 me #room :alice me", ":srv 366 me #room :End"},
     State(Room(R"("alice":"","me":"")"), R"("alice":{},)" + kMe)},
    {"a NAMES list of several lines adds up",
     {":srv 353 me = #room :alice", ":srv 353 me = #room :bob me", ":srv 366 me #room :End"},
     State(Room(R"("alice":"","bob":"","me":"")"), R"("alice":{},"bob":{},)" + kMe)},
    {"NAMES is the truth: whom it leaves out is gone",
     {":alice!a@h1 JOIN #room", ":srv 353 me = #room :bob me", ":srv 366 me #room :End"},
     State(Room(R"("bob":"","me":"")"), R"("bob":{},)" + kMe)},
    {"a list without us does not take us out of the channel",
     {":srv 353 me = #room :bob", ":srv 366 me #room :End"},
     State(Room(R"("bob":"","me":"")"), R"("bob":{},)" + kMe)},
    {"a channel we are not in is not tracked",
     {":alice!a@h1 JOIN #other", ":srv 353 me = #other :alice bob", ":srv 366 me #other :End"},
     State(Room(R"("me":"")"), kMe)},

    // --- who leaves ---
    {"PART drops the member and a user in no other channel",
     {":alice!a@h1 JOIN #room", ":alice!a@h1 PART #room :bye"},
     State(Room(R"("me":"")"), kMe)},
    {"a user still in another of our channels stays",
     {":me!u@h JOIN #two", ":alice!a@h1 JOIN #room", ":alice!a@h1 JOIN #two", ":alice!a@h1 PART #room"},
     State(Room(R"("me":"")") + R"(,"#two":{"Topic":"","Modes":"+","Users":{"alice":"","me":""}})",
           R"("alice":{"User":"a","Host":"h1"},)" + kMe)},
    {"KICK drops the member",
     {":alice!a@h1 JOIN #room", ":op!o@h KICK #room alice :out"},
     State(Room(R"("me":"")"), kMe)},
    {"our PART drops the channel and whom only it held",
     {":me!u@h JOIN #two", ":alice!a@h1 JOIN #room", ":bob!b@h2 JOIN #room", ":bob!b@h2 JOIN #two",
      ":me!u@h PART #room"},
     State(R"("#two":{"Topic":"","Modes":"+","Users":{"bob":"","me":""}})", R"("bob":{"User":"b","Host":"h2"},)" + kMe)},
    {"our KICK drops the channel",
     {":alice!a@h1 JOIN #room", ":alice!a@h1 KICK #room me :go"},
     State("", "")},
    {"QUIT leaves every channel",
     {":me!u@h JOIN #two", ":alice!a@h1 JOIN #room", ":alice!a@h1 JOIN #two", ":alice!a@h1 QUIT :gone"},
     State(Room(R"("me":"")") + R"(,"#two":{"Topic":"","Modes":"+","Users":{"me":""}})", kMe)},

    // --- nicks and their case ---
    {"NICK keeps the user's prefixes and fields",
     {":srv 353 me = #room :@alice!a@h1 me", ":srv 366 me #room :End", ":alice!a@h1 NICK :alicia"},
     State(Room(R"("alicia":"@","me":"")"), R"("alicia":{"User":"a","Host":"h1"},)" + kMe)},
    {"our own NICK",
     {":me!u@h NICK :myself"},
     State(Room(R"("myself":"")"), R"("myself":{"User":"u","Host":"h"})", "myself")},
    {"rfc1459 folds []\\~ onto {}|^ (the default mapping)",
     {":[bob]!b@h2 JOIN #room", ":{BOB}!b@h2 PART #room"},
     State(Room(R"("me":"")"), kMe)},
    {"ascii folds letters only",
     {":srv 005 me CASEMAPPING=ascii :are supported", ":[bob]!b@h2 JOIN #room", ":{BOB}!b@h2 PART #room"},
     State(Room(R"("[bob]":"","me":"")"), R"("[bob]":{"User":"b","Host":"h2"},)" + kMe)},
    {"names as last spelt",
     {":Alice!a@h1 JOIN #room", ":srv 353 me = #ROOM :ALICE me", ":srv 366 me #room :End", ":me!u@h JOIN #Room"},
     State(R"("#Room":{"Topic":"","Modes":"+","Users":{"ALICE":"","me":""}})", R"("ALICE":{"User":"a","Host":"h1"},)" + kMe)},

    // --- modes ---
    {"MODE gives and takes prefix modes",
     {":alice!a@h1 JOIN #room", ":bob!b@h2 JOIN #room", ":op!o@h MODE #room +ov-o alice bob alice"},
     State(Room(R"("alice":"","bob":"+","me":"")"), R"("alice":{"User":"a","Host":"h1"},"bob":{"User":"b","Host":"h2"},)" + kMe)},
    {"PREFIX from 005 decides the order",
     {":srv 005 me PREFIX=(qaohv)~&@%+ :are supported", ":srv 353 me = #room :alice me", ":srv 366 me #room :End",
      ":op!o@h MODE #room +vhq alice alice alice"},
     State(Room(R"("alice":"~%+","me":"")"), R"("alice":{},)" + kMe)},
    {"list modes take their parameter and are not kept",
     {":alice!a@h1 JOIN #room", ":op!o@h MODE #room +bo *!*@bad alice"},
     State(Room(R"("alice":"@","me":"")"), R"("alice":{"User":"a","Host":"h1"},)" + kMe)},
    {"key and limit are set and unset; the limit takes no parameter when unset",
     {":op!o@h MODE #room +ntkl secret 10", ":op!o@h MODE #room -l+m", ":op!o@h MODE #room -k secret"},
     State(Room(R"("me":"")", "", "+mnt"), kMe)},
    {"CHANMODES from 005 says which letters take parameters",
     {":srv 005 me CHANMODES=beI,kf,l,imnpst :are supported", ":alice!a@h1 JOIN #room",
      ":op!o@h MODE #room +fo 5:10 alice"},
     State(Room(R"("alice":"@","me":"")", "", "+f"), R"("alice":{"User":"a","Host":"h1"},)" + kMe)},
    {"324 replaces the modes, with InspIRCd's colon",
     {":op!o@h MODE #room +i", ":srv 324 me #room :+nt"},
     State(Room(R"("me":"")", "", "+nt"), kMe)},

    // --- who the users are ---
    {"WHO fills user, host and real name; G is away",
     {":alice!a@h1 JOIN #room", ":srv 352 me #room al h9 srv alice G :0 Alice Smith"},
     State(Room(R"("alice":"","me":"")"), R"("alice":{"User":"al","Host":"h9","Away":"","RealName":"Alice Smith"},)" + kMe)},
    {"WHOX with our token fills the account; another token is someone else's",
     {":alice!a@h1 JOIN #room", ":srv 354 me 152 #room a h1 alice H acct :Alice",
      ":srv 354 me 7 #room x y alice H other :Other"},
     State(Room(R"("alice":"","me":"")"), R"("alice":{"User":"a","Host":"h1","Account":"acct","RealName":"Alice"},)" + kMe)},
    {"WHOX account 0 is none",
     {":alice!a@h1 JOIN #room acct :A", ":srv 354 me 152 #room a h1 alice H 0 :A"},
     State(Room(R"("alice":"","me":"")"), R"("alice":{"User":"a","Host":"h1","RealName":"A"},)" + kMe)},
    {"ACCOUNT logs in and out",
     {":alice!a@h1 JOIN #room", ":bob!b@h2 JOIN #room", ":alice!a@h1 ACCOUNT acct", ":bob!b@h2 ACCOUNT b2",
      ":bob!b@h2 ACCOUNT *"},
     State(Room(R"("alice":"","bob":"","me":"")"),
           R"("alice":{"User":"a","Host":"h1","Account":"acct"},"bob":{"User":"b","Host":"h2"},)" + kMe)},
    {"AWAY with a text, a bare AWAY is back; 301 tells the text",
     {":alice!a@h1 JOIN #room", ":bob!b@h2 JOIN #room", ":alice!a@h1 AWAY :lunch", ":bob!b@h2 AWAY :x",
      ":bob!b@h2 AWAY", ":srv 301 me bob :in a meeting"},
     State(Room(R"("alice":"","bob":"","me":"")"),
           R"("alice":{"User":"a","Host":"h1","Away":"lunch"},"bob":{"User":"b","Host":"h2","Away":"in a meeting"},)" + kMe)},
    {"our own 306 and 305",
     {":srv 306 me :You have been marked as being away"},
     State(Room(R"("me":"")"), R"("me":{"User":"u","Host":"h","Away":""})")},
    {"CHGHOST and SETNAME",
     {":alice!a@h1 JOIN #room", ":alice!a@h1 CHGHOST al new.host", ":alice!al@new.host SETNAME :Alice Again"},
     State(Room(R"("alice":"","me":"")"), R"("alice":{"User":"al","Host":"new.host","RealName":"Alice Again"},)" + kMe)},
    {"lines about users in none of our channels add nobody",
     {":zed!z@h ACCOUNT zacct", ":zed!z@h AWAY :away", ":srv 352 me #x z h srv zed H :0 Zed", ":zed!z@h NICK zz"},
     State(Room(R"("me":"")"), kMe)},

    // --- topics ---
    {"332 then TOPIC", {":srv 332 me #room :old news", ":alice!a@h TOPIC #room :News: none"},
     State(Room(R"("me":"")", "News: none"), kMe)},
    {"331 clears the topic", {":srv 332 me #room :old", ":srv 331 me #room :No topic is set"},
     State(Room(R"("me":"")"), kMe)},
};

// Each row starts the tool afresh, so a CASEMAPPING, PREFIX or CHANMODES set by one row cannot
// affect the next. A row whose expected state equals the one after our join alone, such as lines
// about users in none of our channels, checks that nothing was added or that everything added was
// removed again. A mismatch does not end the loop, so one run shows all the failing rows.
TEST(StateReplay, EveryRuleLeavesItsState) {
  for (const Case& c : kCases) EXPECT_EQ(FinalState(c.lines), c.state) << c.name;
}

}  // namespace
