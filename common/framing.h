// The control bytes that bracket and separate the fields of every framed text
// the bridge reads or writes: requests, store results and error responses.
#ifndef VELSTORE_COMMON_FRAMING_H_
#define VELSTORE_COMMON_FRAMING_H_

constexpr char kFrameStart = '\x02';
constexpr char kFieldSeparator = '\x1C';
constexpr char kFrameEnd = '\x03';

#endif  // VELSTORE_COMMON_FRAMING_H_
