#ifndef QUORVANE_OFXS_MESSAGE_H
#define QUORVANE_OFXS_MESSAGE_H
// Message kinds and replies of the OFX:: support layer; sending is ImageEffect::sendMessage.

namespace OFX {
namespace Message {

enum MessageTypeEnum {
    eMessageFatal,
    eMessageError,
    eMessageMessage,
    eMessageWarning,
    eMessageLog,
    eMessageQuestion
};

// kOfxStatOK, kOfxStatReplyYes, kOfxStatReplyNo; any other status is eMessageReplyFailed.
enum MessageReplyEnum { eMessageReplyOK, eMessageReplyYes, eMessageReplyNo, eMessageReplyFailed };

}  // namespace Message
}  // namespace OFX

#endif
