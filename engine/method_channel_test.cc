// Tests of method channels: named channels on the binary messenger whose messages are method calls
// and their replies in the standard method codec.
#include "engine/method_channel.h"

#include <gtest/gtest.h>

#include <optional>

#include <glib.h>

namespace qzv::engine {
namespace {

// Turns the main loop until `result` has arrived.
MethodResult await(std::optional<MethodResult>& result) {
  // Turns without blocking, so a reply that never comes ends the loop after 1000 turns instead of
  // hanging the test.
  for (int i = 0; i < 1000 && !result; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(result.has_value());
  // Gives a copy and leaves the optional set: a test must reset it before its next call, or await
  // returns the old outcome at once.
  return result.value_or(MethodResult{});
}

// `channel` is the application's end, `native` the native side's end of the same channel.
struct Channels : testing::Test {
  // Declared first because the members below refer to its two ends: it is built before them and
  // destroyed after them.
  MessengerPair pair;
  BinaryMessenger& messenger = pair.application();
  MethodChannel channel{pair.application(), "tamberlokorvel/test"};
  MethodChannel native{pair.native(), "tamberlokorvel/test"};
  std::optional<MethodResult> result;
  std::function<void(MethodResult)> capture() {
    // Writes into the fixture's one result, which calls from either end share.
    return [this](MethodResult r) { result = std::move(r); };
  }
};

TEST_F(Channels, DeliversCallsAndRepliesFromTheMainLoop) {
  std::vector<MethodCall> seen;
  native.setMethodCallHandler([&](const MethodCall& call, MethodResponder r) {
    seen.push_back(call);
    r.success(Value(ValueList{call.arguments, Value("done")}));
  });
  channel.invokeMethod("sessionEnd", Value(std::int32_t{5}), capture());
  EXPECT_TRUE(seen.empty());  // nothing runs inside the sending call
  MethodResult r = await(result);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "sessionEnd");
  // The int32 5 goes out as the argument and comes back inside the list, so both directions of the
  // codec are covered.
  EXPECT_EQ(r.valueOrThrow(), Value(ValueList{Value(std::int32_t{5}), Value("done")}));
}

TEST_F(Channels, ErrorAndNotImplementedReachTheCaller) {
  native.setMethodCallHandler([](const MethodCall& call, MethodResponder r) {
    if (call.method == "fail") r.error("E1", "went wrong", Value(true));
    if (call.method == "throw") throw std::runtime_error("boom");
    // anything else: the responder is dropped unanswered
  });
  std::vector<std::string> reported;
  messenger.setErrorHook([&](std::exception_ptr, const std::string& ch) {
    reported.push_back(ch);
    return true;
  });

  channel.invokeMethod("fail", {}, capture());
  MethodResult failed = await(result);
  EXPECT_EQ(*failed.response, MethodResponse::error("E1", "went wrong", Value(true)));
  try {
    failed.valueOrThrow();
    // Reached only when valueOrThrow returns instead of throwing.
    FAIL();
  } catch (const MethodCallError& e) {
    EXPECT_EQ(e.kind(), MethodCallError::Kind::error);
    EXPECT_EQ(e.code(), "E1");
  }

  result.reset();
  channel.invokeMethod("throw", {}, capture());
  // The exception's text "boom" becomes the message, under the fixed code "error".
  EXPECT_EQ(*await(result).response, MethodResponse::error("error", "boom"));
  // One entry only: the error answered on purpose by "fail" did not go to the hook, the escaped
  // exception did.
  EXPECT_EQ(reported, std::vector<std::string>{"tamberlokorvel/test"});

  result.reset();
  channel.invokeMethod("unknown", {}, capture());
  EXPECT_EQ(await(result).response->kind, MethodResponse::Kind::notImplemented);

  result.reset();
  // A channel without a handler gives the caller the same outcome as a handler that drops its
  // responder.
  MethodChannel nobody(pair.application(), "no/handler");
  nobody.invokeMethod("anything", {}, capture());
  EXPECT_EQ(await(result).response->kind, MethodResponse::Kind::notImplemented);
}

TEST_F(Channels, PendingCallsFailWhenTheMessengerCloses) {
  std::vector<MethodResponder> held;
  // Keeping a copy of the responder holds the call open; letting it go would answer "not
  // implemented".
  native.setMethodCallHandler([&](const MethodCall&, MethodResponder r) { held.push_back(r); });
  channel.invokeMethod("sessionEnd", {}, capture());
  // Waits for the call to arrive, not for a result, as none comes while the responder is held.
  for (int i = 0; i < 10 && held.empty(); ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(held.size(), 1u);

  // Must come before the answer below: the test is about a call still pending at the close.
  messenger.close();
  held.front().success();  // too late: the call has failed already
  MethodResult r = await(result);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.failure, "Channel was closed before receiving a response");
  EXPECT_THROW(r.valueOrThrow(), MethodCallError);

  result.reset();
  // A call begun after the close also hears its failure through the callback, with the same text.
  channel.invokeMethod("again", {}, capture());
  EXPECT_EQ(await(result).failure, "Channel was closed before receiving a response");
}

TEST(Messenger, CallsFailEvenWhenTheMessengerIsDestroyed) {
  // Lives outside the block, since the callback may write to it after the pair is destroyed.
  std::optional<MessengerReply> reply;
  {
    MessengerPair pair;
    pair.native().setMessageHandler("c", [](const Bytes&, Responder) {});
    // The main loop does not turn inside this block, so the call is still undelivered when the
    // pair goes away.
    pair.application().send("c", {1}, [&](MessengerReply r) { reply = std::move(r); });
  }
  for (int i = 0; i < 10 && !reply; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->failure, kChannelClosedMessage);
}

TEST_F(Channels, EachEndHandlesTheCallsOfTheOther) {
  // Both ends install a handler on one channel name; a call reaches the other end's only.
  std::vector<std::string> atApplication, atNative;
  channel.setMethodCallHandler([&](const MethodCall& call, MethodResponder r) {
    atApplication.push_back(call.method);
    r.success(Value("from the application"));
  });
  native.setMethodCallHandler([&](const MethodCall& call, MethodResponder r) {
    atNative.push_back(call.method);
    r.success(Value("from the native side"));
  });
  channel.invokeMethod("userPromptActive", {}, capture());
  EXPECT_EQ(await(result).valueOrThrow(), Value("from the native side"));
  result.reset();
  // The same channel name in the other direction: now the application's handler has to answer.
  native.invokeMethod("sessionEnd", {}, capture());
  EXPECT_EQ(await(result).valueOrThrow(), Value("from the application"));
  // Each list holds just the call sent from the opposite end, so neither end heard its own.
  EXPECT_EQ(atNative, std::vector<std::string>{"userPromptActive"});
  EXPECT_EQ(atApplication, std::vector<std::string>{"sessionEnd"});

  // Without a handler on the native side, the application's own call is not answered by itself.
  native.setMethodCallHandler({});
  result.reset();
  // The application's handler is still installed here, so an answer from it would show as a
  // success.
  channel.invokeMethod("engineTeardownSafe", {}, capture());
  EXPECT_EQ(await(result).response->kind, MethodResponse::Kind::notImplemented);
}

TEST_F(Channels, AnswersCallsThatDoNotDecode) {
  native.setMethodCallHandler([](const MethodCall&, MethodResponder r) { r.success(); });
  std::optional<MessengerReply> reply;
  // Sent through the messenger directly, because invokeMethod would encode a well-formed call. The
  // handler would answer success, so an error can only come from the failed decoding.
  pair.application().send("tamberlokorvel/test", Bytes{99}, [&](MessengerReply r) { reply = std::move(r); });
  for (int i = 0; i < 10 && !reply; ++i) g_main_context_iteration(nullptr, FALSE);
  // The reply counts as ok although the call failed: the messenger did deliver an answer, and the
  // error lies inside the encoded response.
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(codec::decodeResponse(*reply->bytes).errorCode, "bad call");
}

}  // namespace
}  // namespace qzv::engine
