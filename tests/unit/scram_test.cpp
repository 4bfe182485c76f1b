// SCRAM-SHA-256: the exchange against the RFC 7677 example, and through the
// component against a server side computed here with OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>
#include <string>
#include <vector>

#include "client/sasl.hpp"
#include "client/scram.hpp"
#include "fake_socket.hpp"
#include "recording_events.hpp"
#include "tavlo/irc.hpp"

namespace {

using tavlo::client::Base64;
using tavlo::client::Base64Decode;
using tavlo::client::ScramSha256;
using Lines = std::vector<std::string>;

// RFC 7677, section 3.
const std::string kClientNonce = "rOprNGfwEbeRWgbNEkqO";
const std::string kServerFirst = "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// "biws" is the base64 of "n,,", the header that opens ClientFirst. The proof comes out right only
// if the salt, the count and the earlier messages went in byte for byte.
const std::string kClientFinal =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
const std::string kServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

TEST(Scram, TheRfcExampleGivesItsMessagesAndTakesItsSignature) {
  ScramSha256 scram("user", "pencil", kClientNonce);
  EXPECT_EQ(scram.ClientFirst(), "n,,n=user,r=" + kClientNonce);
  std::string problem;
  EXPECT_EQ(scram.ClientFinal(kServerFirst, problem), kClientFinal) << problem;
  // ClientFinal has to come first: it works out the signature that Verify compares with.
  EXPECT_TRUE(scram.Verify(kServerFinal, problem)) << problem;
  // One bit off in the signature, or none, is a server that does not know the password.
  for (const std::string& bad : {std::string("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G8="), std::string("v="),
                                 std::string("x=1")}) {
    // "G8=" in place of "G4=" is still well-formed base64: '4' is 111000 and '8' is 111100, so the
    // two unused low bits stay zero and the text fails in the comparison, not in the decoding.
    EXPECT_FALSE(scram.Verify(bad, problem)) << bad;
    EXPECT_EQ(problem, "the server's SCRAM signature is wrong: it does not know the password");
  }
  // The server's own reason is passed on, but without its CR and LF, so it cannot begin a new line
  // wherever the message is written.
  EXPECT_FALSE(scram.Verify("e=invalid-proof\r\nQUIT", problem));
  EXPECT_EQ(problem, "the server refused the SCRAM login: invalid-proofQUIT");
}

TEST(Scram, ChallengesItCannotTakeAreRefusedWithAReason) {
  struct Case {
    std::string serverFirst, problem;
  };
  const std::string nonce = "r=" + kClientNonce + "xyz";
  // Repeating our nonce unchanged is refused too, since the server must add a part of its own. The
  // later rows extend it properly, so they get past that check and fail on the attribute they are
  // about; 600001 is the first count over the limit.
  for (const Case& c : std::vector<Case>{
           {"r=someoneElse,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "the server's SCRAM nonce does not extend ours"},
           {"r=" + kClientNonce + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "the server's SCRAM nonce does not extend ours"},
           {nonce + ",i=4096", "the server's SCRAM challenge is incomplete"},
           {nonce + ",s=not*base64,i=4096", "the server's SCRAM salt is not base64"},
           {nonce + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4k", "the server's SCRAM iteration count is not a number"},
           {nonce + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=0", "the server's SCRAM iteration count is not a number"},
           {nonce + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=600001",
            "the server asks for more than 600000 SCRAM iterations"},
           {"m=ext," + nonce + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096", "the server asks for a SCRAM extension"},
       }) {
    ScramSha256 scram("user", "pencil", kClientNonce);
    std::string problem;
    EXPECT_EQ(scram.ClientFinal(c.serverFirst, problem), std::nullopt) << c.serverFirst;
    EXPECT_EQ(problem, c.problem) << c.serverFirst;
    // A refused challenge must leave nothing to compare with, so even a well-formed signature is
    // turned down.
    EXPECT_FALSE(scram.Verify(kServerFinal, problem)) << "no signature is known before a challenge was answered";
  }
}

TEST(Scram, NamesAreEscapedAndBase64IsReadStrictly) {
  // A bare ',' would end the name attribute and '=' begins an escape, so they travel as "=2C" and
  // "=3D".
  EXPECT_EQ(ScramSha256("a=b,c", "pw", "n").ClientFirst(), "n,,n=a=3Db=2Cc,r=n");
  EXPECT_EQ(ScramSha256("u", "pw").ClientFirst().size(), std::string("n,,n=u,r=").size() + 24);
  // "f" needs two padding signs, "fo" one and "foobar" none. The last text states its length
  // because it begins with a zero byte, where a plain literal would end.
  for (const std::string& text : {std::string(), std::string("f"), std::string("fo"), std::string("foobar"),
                                  std::string("\0\xff\x10", 3)})
    EXPECT_EQ(Base64Decode(Base64(text)), text);
  // The last three have valid characters and length but leave non-zero bits over: "Zh==" uses only
  // the top two bits of 'h', 100001, and the 1 at its end would be lost.
  for (const char* bad : {"Zg=", "Zg==Zg==", "Z===", "Zm9v!A==", "Zm=v", "Zh==", "Zm9=", "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G5="})
    EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
}

// The server's side of the exchange, as RFC 5802 has it, for one password.
struct ScramServer {
  explicit ScramServer(std::string password) : password(std::move(password)) {}
  std::string password, salt = "salt-of-the-test", nonce;
  std::string clientFirstBare, serverFirst;

  // The key length is fixed at 32 because the keys used here are themselves SHA-256 sized: the
  // salted password, the stored key and the server key.
  static std::array<unsigned char, 32> Hmac(const unsigned char* key, std::string_view data) {
    std::array<unsigned char, 32> out{};
    unsigned size = 0;
    ::HMAC(::EVP_sha256(), key, 32, reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &size);
    return out;
  }
  std::string First(const std::string& clientFirst) {
    // The leading "n,," is not part of the text that gets signed. From "n=botacct,r=abc" the next
    // line makes the nonce "abcserver-part".
    clientFirstBare = clientFirst.substr(3);
    nonce = clientFirstBare.substr(clientFirstBare.find(",r=") + 3) + "server-part";
    serverFirst = "r=" + nonce + ",s=" + Base64(salt) + ",i=4096";
    return serverFirst;
  }
  // The proof the client should send, and the server's signature.
  std::pair<std::string, std::string> Expected() const {
    // First must have run, as its messages are signed here. The 4096 below has to match the i= it
    // sent, or the two sides derive different keys.
    std::array<unsigned char, 32> salted{};
    ::PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 4096,
                        ::EVP_sha256(), 32, salted.data());
    const std::string withoutProof = "c=biws,r=" + nonce;
    // Both signatures cover this text, so a change to any of the three messages breaks proof and
    // server signature alike.
    const std::string auth = clientFirstBare + "," + serverFirst + "," + withoutProof;
    const auto clientKey = Hmac(salted.data(), "Client Key");
    std::array<unsigned char, 32> stored{};
    ::SHA256(clientKey.data(), 32, stored.data());
    const auto signature = Hmac(stored.data(), auth);
    std::string proof(32, '\0');
    // The XOR hides the client key: a server holding only its hash, the stored key, can compute
    // the signature, undo the XOR and check the hash of the result.
    for (int i = 0; i < 32; ++i) proof[i] = static_cast<char>(clientKey[i] ^ signature[i]);
    const auto serverKey = Hmac(salted.data(), "Server Key");
    const auto serverSignature = Hmac(serverKey.data(), auth);
    return {withoutProof + ",p=" + Base64(proof),
            "v=" + Base64(std::string_view(reinterpret_cast<const char*>(serverSignature.data()), 32))};
  }
};

class ScramLogin : public ::testing::Test {
 protected:
  ScramLogin() : events{"RawData", "ReadData", "Error", "Notice"}, irc(services, &events), server(services.Socket(0)) {
    irc.SetNick("bot");
    irc.SetEmail("botuser");
    irc.SetRealName("Tavlo Test Bot");
    irc.SetSaslScramSha256("botacct", "s3cret-pass");
  }
  // What was sent is cleared after reading, so each call returns only the lines not yet seen. An
  // empty list just discards what is there, as Begin does with the opening lines.
  Lines Answer(const Lines& lines) {
    for (const std::string& line : lines) server.Arrive(line + "\r\n");
    Lines sent = server.SentLines();
    server.TakeSent();
    return sent;
  }
  // Up to the server's challenge; returns the client's decoded first message.
  std::string Begin() {
    irc.Connect("irc.example.org", "6667");
    server.CompleteConnect();
    Answer({});
    EXPECT_EQ(Answer({":srv CAP * LS :sasl=PLAIN,SCRAM-SHA-256", ":srv CAP bot ACK :sasl"}),
              (Lines{"CAP REQ :sasl", "AUTHENTICATE SCRAM-SHA-256"}));
    const Lines first = Answer({"AUTHENTICATE +"});
    EXPECT_EQ(first.size(), 1u);
    // 13 is the length of "AUTHENTICATE " with its space. The EXPECT above does not stop the test,
    // hence the guard against an empty list.
    return first.empty() ? std::string() : Base64Decode(first[0].substr(13)).value_or("");
  }
  std::vector<std::string> SaslResults() {
    std::vector<std::string> results;
    for (const std::string& e : events.Take())
      if (e.rfind("SaslResult", 0) == 0) results.push_back(e);
    return results;
  }

  // Members are built in this order and destroyed in reverse, so services and events outlive the
  // irc object that uses them.
  tavlo::testing::FakeServices services;
  tavlo::testing::RecordingEvents events;
  tavlo::iRC irc;
  tavlo::testing::FakeSocket& server;
};

TEST_F(ScramLogin, LogsInWhenTheServerProvesItKnowsThePassword) {
  EXPECT_EQ(irc.Sasl(), tavlo::SaslMechanism::ScramSha256);
  ScramServer scram("s3cret-pass");
  const std::string clientFirst = Begin();
  ASSERT_EQ(clientFirst.rfind("n,,n=botacct,r=", 0), 0u) << clientFirst;
  const std::string challenge = Base64(scram.First(clientFirst));
  const auto [proof, signature] = scram.Expected();
  EXPECT_EQ(Answer({"AUTHENTICATE " + challenge}), Lines{"AUTHENTICATE " + Base64(proof)});
  // The client has no more to say after checking the signature, so it sends the empty answer "+";
  // the 903 that follows is what lets it end the negotiation.
  EXPECT_EQ(Answer({"AUTHENTICATE " + Base64(signature)}), Lines{"AUTHENTICATE +"});
  EXPECT_EQ(Answer({":srv 900 bot bot!b@h botacct :You are now logged in as botacct", ":srv 903 bot :SASL successful"}),
            Lines{"CAP END"});
  EXPECT_EQ(SaslResults(), Lines{"SaslResult(903|botacct|SASL successful)"});
  // The password itself never went out, nor anything past the three turns.
  EXPECT_EQ(Answer({"AUTHENTICATE +"}), Lines{});
}

TEST_F(ScramLogin, AServerThatDoesNotKnowThePasswordIsLeft) {
  ScramServer impostor("another-password");
  const std::string challenge = Base64(impostor.First(Begin()));
  // The client still sends its proof here: only the server's signature, one turn later, can show
  // that the passwords differ.
  ASSERT_EQ(Answer({"AUTHENTICATE " + challenge}).size(), 1u);
  // "*" aborts the login, and CAP END lets registration go on without it. The result carries 0
  // because no server numeric decided it.
  EXPECT_EQ(Answer({"AUTHENTICATE " + Base64(impostor.Expected().second)}), (Lines{"AUTHENTICATE *", "CAP END"}));
  EXPECT_EQ(SaslResults(),
            Lines{"SaslResult(0||the server's SCRAM signature is wrong: it does not know the password)"});
}

TEST_F(ScramLogin, ALongChallengeArrivesInPiecesAndAnEndlessOneIsRefused) {
  ScramServer scram("s3cret-pass");
  scram.salt = std::string(400, 's');  // the challenge's base64 is over 400 bytes
  const std::string challenge = Base64(scram.First(Begin()));
  ASSERT_GT(challenge.size(), 400u);
  // A piece of exactly 400 characters means more follows, so the client must stay silent. With a
  // 24-character nonce the challenge has 780 characters, sent as 400 and 380.
  EXPECT_EQ(Answer({"AUTHENTICATE " + challenge.substr(0, 400)}), Lines{});
  EXPECT_EQ(Answer({"AUTHENTICATE " + challenge.substr(400)}), Lines{"AUTHENTICATE " + Base64(scram.Expected().first)});

  Begin();
  const std::string piece(400, 'A');
  Lines sent;
  // No piece is ever shorter than 400, so the message never ends. The bound of 20 stops the test
  // should the client never object.
  for (int i = 0; i < 20 && sent.empty(); ++i) sent = Answer({"AUTHENTICATE " + piece});
  EXPECT_EQ(sent, (Lines{"AUTHENTICATE *", "CAP END"}));
  EXPECT_EQ(SaslResults(), Lines{"SaslResult(0||the server's SCRAM message is too long)"});
}

}  // namespace
