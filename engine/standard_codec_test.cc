// Tests of the standard method codec: the binary form in which method calls and their replies
// travel over the messenger.
#include "engine/standard_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qzv::engine {
namespace {

Value everyType() {
  ValueMap nestedKeys;
  nestedKeys.append(Value(), Value("null key"));
  nestedKeys.append(Value(std::int32_t{7}), Value(true));
  nestedKeys.append(Value(ValueList{Value("list"), Value("key")}), Value(1.5));
  nestedKeys.append(Value("b"), Value(std::int64_t{-1}));
  nestedKeys.append(Value("a"), Value(std::int64_t{1}));  // order is kept, not sorted
  return ValueList{
      Value(),
      Value(true),
      Value(false),
      Value(std::int32_t{-2147483647 - 1}),
      Value(std::int64_t{std::numeric_limits<std::int64_t>::max()}),
      Value(-0.25),
      Value(std::numeric_limits<double>::infinity()),
      Value(""),
      Value("Tamberlo \xF0\x9D\x84\x9E Korvel"),  // a character outside the BMP
      Value(Value::Bytes{0, 1, 254, 255}),
      Value(Value::Int32List{-1, 0, 1}),
      Value(Value::Int64List{std::numeric_limits<std::int64_t>::min(), 42}),
      Value(Value::Float32List{1.5f, -2.0f}),
      Value(Value::Float64List{3.25, -1e300}),
      Value(ValueList{}),
      Value(ValueMap{}),
      Value(nestedKeys),
  };
}

TEST(StandardCodec, RoundTripsEveryValueType) {
  Value all = everyType();
  EXPECT_EQ(codec::decodeValue(codec::encodeValue(all)), all);
  // Each one also alone, so that alignment is tested at offset 0 as well as inside a list.
  for (const auto& v : all.get<ValueList>()) {
    EXPECT_EQ(codec::decodeValue(codec::encodeValue(v)), v) << v.typeName();
  }
}

TEST(StandardCodec, WritesTheWireFormat) {
  struct Case {
    Value value;
    Bytes bytes;
  };
  const Case cases[] = {
      {Value(), {0}},
      {Value(true), {1}},
      {Value(false), {2}},
      {Value(std::int32_t{1}), {3, 1, 0, 0, 0}},
      {Value(std::int64_t{-2}), {4, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      // the double is aligned to 8 bytes from the start of the message
      {Value(1.0), {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {Value("hi"), {7, 2, 'h', 'i'}},
      {Value(Value::Int32List{1}), {9, 1, 0, 0, 1, 0, 0, 0}},
      {Value(ValueList{Value(true), Value()}), {12, 2, 1, 0}},
      {Value(ValueMap{{Value("k"), Value(false)}}), {13, 1, 7, 1, 'k', 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codec::encodeValue(c.value), c.bytes) << c.value.typeName();
  }
}

TEST(StandardCodec, EncodesSizesInOneThreeOrFiveBytes) {
  for (std::size_t n : {253u, 254u, 65535u, 65536u}) {
    Bytes encoded = codec::encodeValue(Value(std::string(n, 'x')));
    std::size_t header = n < 254 ? 2 : n <= 0xffff ? 4 : 6;
    EXPECT_EQ(encoded.size(), header + n);
    EXPECT_EQ(codec::decodeValue(encoded).get<std::string>().size(), n);
  }
}

TEST(StandardCodec, RoundTripsCallsAndTheThreeReplies) {
  MethodCall call{"prepareAndShow", Value(ValueMap{{Value("width"), Value(1200.0)}, {Value("title"), Value("T")}})};
  EXPECT_EQ(codec::decodeMethodCall(codec::encodeMethodCall(call)), call);

  const MethodResponse replies[] = {
      MethodResponse::success(),
      MethodResponse::success(everyType()),
      MethodResponse::error("bad_thing", "it broke", Value(ValueList{Value(std::int32_t{1})})),
      MethodResponse::error("no_message"),
      MethodResponse::notImplemented(),
  };
  for (const auto& reply : replies) {
    EXPECT_EQ(codec::decodeResponse(codec::encodeResponse(reply)), reply);
  }
  EXPECT_TRUE(codec::encodeResponse(MethodResponse::notImplemented()).empty());
}

TEST(StandardCodec, ReadsAnErrorReplyWithAStackTrace) {
  Bytes bytes = codec::encodeResponse(MethodResponse::error("c", "m"));
  Bytes trace = codec::encodeValue(Value("at main"));
  bytes.insert(bytes.end(), trace.begin(), trace.end());
  EXPECT_EQ(codec::decodeResponse(bytes), MethodResponse::error("c", "m"));
}

TEST(StandardCodec, RefusesMalformedMessages) {
  Bytes deep(2000, 12);  // lists inside lists, far deeper than anything real
  for (std::size_t i = 1; i < deep.size(); i += 2) deep[i] = 1;
  const Bytes bad[] = {
      {},                              // nothing at all
      {3, 1, 0},                       // truncated int32
      {7, 5, 'a'},                     // string longer than the message
      {7, 255, 0xff, 0xff, 0xff, 0xff},  // absurd size
      {12, 254, 0xff, 0xff},           // list count beyond the message
      {13, 3, 0, 0},                   // map count beyond the message
      {99},                            // unknown type
      {5, 1, '1'},                     // integers wider than 64 bits
      {0, 0},                          // trailing bytes
      deep,
  };
  for (const auto& b : bad) {
    EXPECT_THROW(codec::decodeValue(b), CodecError) << testing::PrintToString(b);
  }
  EXPECT_THROW(codec::decodeMethodCall(codec::encodeValue(Value(std::int32_t{1}))), CodecError);
  EXPECT_THROW(codec::decodeResponse(Bytes{2, 0}), CodecError);
  EXPECT_THROW(codec::decodeResponse(Bytes{1, 0, 0, 0}), CodecError);  // error without a code
}

TEST(Value, AccessorsNameTheTypesOnMismatch) {
  Value v(std::int32_t{3});
  EXPECT_EQ(v.asInt(), 3);
  EXPECT_EQ(v.asDouble(), 3.0);
  try {
    (void)v.get<std::string>();
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "expected a value of type string, got int32");
  }
  Value map(ValueMap{{Value("x"), Value(2.5)}});
  ASSERT_NE(map.find("x"), nullptr);
  EXPECT_EQ(map.find("x")->asDouble(), 2.5);
  EXPECT_EQ(map.find("y"), nullptr);
}

}  // namespace
}  // namespace qzv::engine
