#pragma once
// The strict JSON layer of every component: one reader and one writer for all records, with
// exact messages and positions. Include this header; the parts are:
//   json/error.h         json::Error (message + " at line L column C"), message families
//   json/value.h         json::Value, free-form JSON with exact 64-bit integers
//   json/text_reader.h   json::TextReader, the pull reader over text
//   json/value_reader.h  json::ValueReader, the same interface over a parsed Value
//   json/writer.h        json::Writer, compact or two-space pretty text
//   json/codec.h         Codec<T> for built-in types; from_text, from_value, parse, to_text,
//                        to_pretty, to_compact
//   json/describe.h      record / enumeration / tagged-variant descriptions
//   json/debug.h         debug-style text of described values, one-line or pretty
//   json/schema.h        JSON Schema (draft 2020-12) documents from the descriptions
//                        (not included here: include it where documents are built)
//
// Usage (see describe.h for the description rules):
//
//   struct DiscoveryRecord {
//     std::string instance_id;
//     std::uint32_t pid = 0;
//     std::vector<std::string> profiles;
//   };
//   constexpr auto describe(zorva::json::Tag<DiscoveryRecord>) {
//     using R = DiscoveryRecord;
//     return zorva::json::record<R>("DiscoveryRecord",
//         zorva::json::field("instance_id", &R::instance_id, "the window's instance ID"),
//         zorva::json::field("pid", &R::pid, "the window's process ID"),
//         zorva::json::field("profiles", &R::profiles, "the profiles it serves"));
//   }
//
//   auto r = zorva::json::from_text<DiscoveryRecord>(bytes);
//   if (!r) return r.error().text();   // "missing field `pid` at line 1 column 20"
//   std::string pretty = zorva::json::to_pretty(*r);   // 2-space indentation, no final LF
#include "zorva/base/json/codec.h"
#include "zorva/base/json/debug.h"
#include "zorva/base/json/describe.h"
#include "zorva/base/json/error.h"
#include "zorva/base/json/text_reader.h"
#include "zorva/base/json/value.h"
#include "zorva/base/json/value_reader.h"
#include "zorva/base/json/writer.h"
