// The stand-in site's serial-out device against the link's own command
// builders and answer parser: each command is told in the log with the bytes
// written, and each answer is one the recorder's parser reads back.

#include "tools/site/serial_out_device.h"
#include "trennick/link/serial_out_command.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace trennick;

namespace {

// Checks the site's serial-out device against the link's own code: each command is built with the
// link's builder and handed to one shared device, which must tell it in a log line and, where an
// answer is due, return bytes the link's parser reads back as that answer type and port with a
// zero result. The cases run in order on that one device, so what an earlier case sets can show in
// a later answer.
struct Built {
    std::vector<BYTE> message;
};

// Copies the built message out of the command object, so each case keeps its own bytes after the
// builder's object is gone; a builder that returns false fails the test through EXPECT_TRUE, and
// the test goes on.
Built build(const std::function<BOOL(CSerialOutCommand&, WORD&)>& builder) {
    CSerialOutCommand command;
    WORD length = 0;
    EXPECT_TRUE(builder(command, length));
    return {std::vector<BYTE>(command.Message(), command.Message() + length)};
}

TEST(SerialOutDevice, TellsEachCommandAndAnswersInTheLinksForm) {
    site::SerialOutDevice device;
    const BYTE pan[] = {0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25};
    // Zero bytes inside the data: the case expects all three bytes in the log, zeros included, so
    // the device must not stop at the first zero.
    const BYTE withZero[] = {0x00, 0x5C, 0x00};
    struct Case {
        const char* what;
        Built command;
        std::string log;
        int answerType;  // -1: no answer
        WORD answerPort;
    };
    const Case cases[] = {
        {"configure", build([](CSerialOutCommand& c, WORD& n) { return c.BuildSetSerialOutConfig(1, 2, 2400, 8, 0, 0, n); }),
         "serial out port 1: set to <2400><8><NONE><1>", SO_INITACK, 1},
        {"configuration asked", build([](CSerialOutCommand& c, WORD& n) { return c.BuildGetSerialOutConfig(1, n); }),
         "serial out port 1: configuration asked", SO_GETCONFIGACK, 1},
        {"protocol", build([](CSerialOutCommand& c, WORD& n) { return c.BuildSetSerialOutProtocol("Pelco-D", n); }),
         "serial out protocol Pelco-D", SO_INITACK, 0},
        {"write acknowledged",
         build([&](CSerialOutCommand& c, WORD& n) { return c.BuildSerialOutDataWrite(1, TRUE, 0, 7, pan, sizeof pan, n); }),
         "serial out port 1: 7 bytes FF 01 00 04 20 00 25", SO_DATAWRITEACK, 1},
        {"write unacknowledged, with zeros",
         build([&](CSerialOutCommand& c, WORD& n) {
             // FALSE asks for no acknowledgement, so this case's answer type is -1 and the
             // device's answer must be empty.
             return c.BuildSerialOutDataWrite(2, FALSE, 0, 0, withZero, sizeof withZero, n);
         }),
         "serial out port 2: 3 bytes 00 5C 00", -1, 0},
        {"read", build([](CSerialOutCommand& c, WORD& n) { return c.BuildSerialOutDataRead(1, TRUE, 0, FALSE, FALSE, 0, 16, n); }),
         "serial out port 1: read asked", SO_DATAREADCMDACK, 1},
        {"release", build([](CSerialOutCommand& c, WORD& n) { return c.BuildTermSerialOut(1, n); }),
         "serial out port 1: released", SO_TERMINATEACK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The device gets exactly the built length; its reply pairs the log line with an answer
        // that may be empty.
        const site::SerialOutReply reply = device.Handle(c.command.message.data(), DWORD(c.command.message.size()));
        EXPECT_EQ(reply.log, c.log);
        if (c.answerType < 0) {
            EXPECT_TRUE(reply.answer.empty());
            continue;
        }
        CSerialOutCommand parser;
        SerialOutMessage answer;
        ASSERT_TRUE(parser.DispatchSerialOutMessage(reply.answer.data(), DWORD(reply.answer.size()), answer));
        EXPECT_EQ(answer.type, c.answerType);
        EXPECT_EQ(answer.port, c.answerPort);
        EXPECT_EQ(answer.resultCode, 0);
        if (answer.type == SO_GETCONFIGACK) {
            // Only the configuration answer is checked for a baud rate; 2400 is what the first
            // case set, so the device must keep a port's setting between calls.
            EXPECT_EQ(answer.baudRate, 2400u);  // what the port was set to
        }
    }
    // A write cut short in its data, and a message with no command, are told and not answered.
    Built cut = build([&](CSerialOutCommand& c, WORD& n) { return c.BuildSerialOutDataWrite(1, TRUE, 0, 0, pan, sizeof pan, n); });
    // Three bytes short of the built length, the message ends before the data its header
    // announces, which the device must tell without answering.
    const site::SerialOutReply shortWrite = device.Handle(cut.message.data(), DWORD(cut.message.size() - 3));
    EXPECT_EQ(shortWrite.log, "serial out: a write cut short");
    EXPECT_TRUE(shortWrite.answer.empty());
    const BYTE noise[] = {'x', 'y'};
    EXPECT_EQ(device.Handle(noise, sizeof noise).log, "serial out: a message without a command");
}

}  // namespace
