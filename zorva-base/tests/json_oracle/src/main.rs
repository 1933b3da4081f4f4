use serde::{Deserialize, Serialize};
use serde::de::DeserializeOwned;
use serde::__private::de::{Content, ContentDeserializer};
use std::collections::BTreeMap;
use std::io::BufRead;

#[derive(Serialize, Deserialize, Debug)]
struct LockOwner { pid: u32, program: String, bundle: String, since_unix: u64 }

#[derive(Serialize, Deserialize, Debug)]
struct DiscoveryRecord { instance_id: String, pid: u32, process_start_unix: u64, endpoint: String, host: String,
  build_version: String, api_version: String, ipc_version: u32, profiles: Vec<String> }

#[derive(Serialize, Deserialize, Debug)]
enum IdType { #[serde(rename="utf8")] Utf8, #[serde(rename="i64")] I64, #[serde(rename="u64")] U64 }

#[derive(Serialize, Deserialize, Debug)]
enum EdgeIdSource { #[serde(rename="explicit")] Explicit, #[serde(rename="generated")] Generated }

#[derive(Serialize, Deserialize, Debug)]
#[serde(tag = "kind")]
enum PropType {
  #[serde(rename="bool")] Bool, #[serde(rename="i64")] I64, #[serde(rename="u64")] U64, #[serde(rename="f32")] F32,
  #[serde(rename="f64")] F64, #[serde(rename="utf8")] Utf8, #[serde(rename="categorical")] Categorical,
  #[serde(rename="timestamp")] Timestamp { unit: String, tz: Option<String> } }

#[derive(Serialize, Deserialize, Debug)]
struct FieldDef { name: String, #[serde(rename="type")] ty: PropType, nullable: bool }

#[derive(Serialize, Deserialize, Debug)]
struct Sem { #[serde(default)] a: Option<u32>, #[serde(default)] b: Option<u32>, #[serde(default)] c: Option<u32> }

#[derive(Serialize, Deserialize, Debug)]
#[serde(deny_unknown_fields)]
struct Strict { session_id: String, limit: Option<u32>, #[serde(default)] flag: bool }

#[derive(Serialize, Deserialize, Debug)]
struct Spec { field: Option<String>, #[serde(rename="type")] ty: String, #[serde(default="yes")] nullable: bool, unit: Option<String>, tz: Option<String> }
fn yes() -> bool { true }

#[derive(Serialize, Deserialize, Debug)]
enum Shape { #[serde(rename="none")] None, #[serde(rename="circle")] Circle { r: f64 }, #[serde(rename="label")] Label(String) }

#[derive(Serialize, Deserialize, Debug)]
struct Holder { shape: Shape, ids: Vec<IdType>, #[serde(default)] extra: BTreeMap<String, u64> }

#[derive(Serialize, Deserialize, Debug)]
struct Nested { owner: LockOwner, ty: PropType, n: u8 }

#[derive(Serialize, Deserialize, Debug)]
struct Floats { a: f64, b: f32, c: Option<f64> }

#[derive(Serialize, Deserialize, Debug)]
struct Ints { a: u8, b: u16, c: i8, d: i16, e: i32, f: i64, g: u64 }

fn unescape(s: &str) -> Vec<u8> {
  let b = s.as_bytes(); let mut out = Vec::new(); let mut i = 0;
  while i < b.len() {
    if b[i] == b'\\' && i + 1 < b.len() {
      match b[i+1] { b'n' => { out.push(b'\n'); i += 2; } b't' => { out.push(b'\t'); i += 2; } b'r' => { out.push(b'\r'); i += 2; }
        b'\\' => { out.push(b'\\'); i += 2; }
        b'x' => { out.push(u8::from_str_radix(std::str::from_utf8(&b[i+2..i+4]).unwrap(), 16).unwrap()); i += 4; }
        _ => { out.push(b[i]); i += 1; } }
    } else { out.push(b[i]); i += 1; }
  }
  out
}

fn run<T: DeserializeOwned + Serialize>(mode: &str, input: &[u8]) -> String {
  let r: Result<T, serde_json::Error> = match mode {
    "text" | "pretty" => serde_json::from_slice(input),
    "value" => match serde_json::from_slice::<serde_json::Value>(input) { Ok(v) => serde_json::from_value(v), Err(e) => Err(e) },
    "content" => match serde_json::from_slice::<serde_json::Value>(input) {
        Ok(v) => { let c: Content = Content::deserialize(v).unwrap(); T::deserialize(ContentDeserializer::<serde_json::Error>::new(c)) }
        Err(e) => Err(e) },
    _ => panic!("mode"),
  };
  match r {
    Ok(v) => if mode == "pretty" { format!("OK {}", serde_json::to_string_pretty(&v).unwrap().replace('\n', "\\n")) } else { format!("OK {}", serde_json::to_string(&v).unwrap()) },
    Err(e) => format!("ERR {}", e),
  }
}

fn main() {
  let stdin = std::io::stdin();
  for line in stdin.lock().lines() {
    let line = line.unwrap();
    let mut parts = line.splitn(3, '\t');
    let ty = parts.next().unwrap(); let mode = parts.next().unwrap(); let input = unescape(parts.next().unwrap_or(""));
    let out = match ty {
      "LockOwner" => run::<LockOwner>(mode, &input),
      "DiscoveryRecord" => run::<DiscoveryRecord>(mode, &input),
      "IdType" => run::<IdType>(mode, &input),
      "EdgeIdSource" => run::<EdgeIdSource>(mode, &input),
      "PropType" => run::<PropType>(mode, &input),
      "FieldDef" => run::<FieldDef>(mode, &input),
      "Sem" => run::<Sem>(mode, &input),
      "Strict" => run::<Strict>(mode, &input),
      "Spec" => run::<Spec>(mode, &input),
      "Shape" => run::<Shape>(mode, &input),
      "Holder" => run::<Holder>(mode, &input),
      "Nested" => run::<Nested>(mode, &input),
      "Floats" => run::<Floats>(mode, &input),
      "Ints" => run::<Ints>(mode, &input),
      "u32" => run::<u32>(mode, &input),
      "u64" => run::<u64>(mode, &input),
      "i64" => run::<i64>(mode, &input),
      "f64" => run::<f64>(mode, &input),
      "f32" => run::<f32>(mode, &input),
      "bool" => run::<bool>(mode, &input),
      "String" => run::<String>(mode, &input),
      "VecU32" => run::<Vec<u32>>(mode, &input),
      "OptU32" => run::<Option<u32>>(mode, &input),
      "MapU64" => run::<BTreeMap<String, u64>>(mode, &input),
      "Value" => run::<serde_json::Value>(mode, &input),
      "Arr2" => run::<[f64; 2]>(mode, &input),
      "Pair" => run::<(u32, String)>(mode, &input),
      _ => format!("?? {}", ty),
    };
    println!("{}", out);
  }
}
