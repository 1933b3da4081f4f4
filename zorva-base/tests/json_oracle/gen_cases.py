import itertools
cases = []
def add(ty, inp, modes=("text",)):
    for m in modes:
        cases.append((ty, m, inp))
ALL = ("text", "value", "content")
# syntax errors
for inp in ['', ' ', '\\n\\n', '{', '[', '{"pid"', '{"pid":', '{"pid":1', '{"pid":1,', '{"pid":1,}', '[1,', '[1,]', '[1 2]',
            '{"pid" 1}', '{pid:1}', '{1:1}', '{,}', '[,]', 'nul', 'nulx', 'tru', 'x', '-', '-x', '01', '1.', '1.e5', '1e', '1e+', '1ex',
            '"abc', '"a\\\\', '"a\\\\q"', '"a\\\\u12"', '"a\\\\u12g4"', '"a\\\\ud800"', '"a\\\\ud800x"', '"a\\\\ud800\\\\n"', '"a\\\\udc00"',
            '"a\\\\ud800\\\\u0041"', '"\\x01"', '"a\\nb"', '"\\xff"', '{"pid":1} x', '{"pid":1}\\n\\n  x', '1e400', '-1e400', '1e-400',
            '1e99999999999', '0e99999999999', '1.5e-99999999999', '\\xef\\xbb\\xbf{}', '{"a":1}}', '[1]]']:
    add("Value", inp)
    add("LockOwner", inp)
# recursion limit
add("Value", "[" * 127 + "]" * 127)
add("Value", "[" * 128 + "]" * 128)
add("Value", '{"a":' * 127 + "1" + "}" * 127)
add("Value", '{"a":' * 128 + "1" + "}" * 128)
add("LockOwner", '{"x":' + "[" * 200 + "]" * 200 + ',"pid":1,"program":"a","bundle":"b","since_unix":2}')
add("Nested", '{"owner":[1,"a","b",2],"ty":{"kind":"bool","x":' + "[" * 130 + "]" * 130 + '},"n":1}')
add("Nested", '{"owner":[1,"a","b",2],"ty":{"kind":"bool","x":' + "[" * 120 + "]" * 120 + '},"n":1}')
# LockOwner
good = '{"pid":1,"program":"Zorva (desktop app)","bundle":"C:\\\\\\\\g\\\\\\\\c.zorva","since_unix":18446744073709551615}'
for inp in [good, '{"since_unix":5,"bundle":"b","program":"p","pid":4294967295,"extra":{"a":[1,{"b":null}]}}',
            '[1,"a","b",2]', '[1,"a","b"]', '[]', '[1,"a","b",2,3]', '[1,"a","b",2,]', '{"pid":1,"program":"a","bundle":"b"}',
            '{"pid":1,"pid":2,"program":"a","bundle":"b","since_unix":1}', '{"pid":-1,"program":"a","bundle":"b","since_unix":1}',
            '{"pid":4294967296,"program":"a","bundle":"b","since_unix":1}', '{"pid":1.0,"program":"a","bundle":"b","since_unix":1}',
            '{"pid":1e3,"program":"a","bundle":"b","since_unix":1}', '{"pid":"34","program":"a","bundle":"b","since_unix":1}',
            '{"pid":null,"program":"a","bundle":"b","since_unix":1}', '{"pid":true,"program":"a","bundle":"b","since_unix":1}',
            '{"pid":[1],"program":"a","bundle":"b","since_unix":1}', '{"pid":{},"program":"a","bundle":"b","since_unix":1}',
            '{"pid":1,"program":"a","bundle":"b","since_unix":18446744073709551616}', '{"pid":1,"program":"a","bundle":"b","since_unix":-0}',
            '{"pid":1,"program":5,"bundle":"b","since_unix":1}', '"abc"', '5', 'null', 'true', '1.5', '-3',
            '{}', '{"program":"a"}', '{\\n  "pid": 1,\\n  "pid": 2\\n}', '{\\n  "pid": 1\\n}', '{"pid":1,"program":"a\\nb"}',
            '{"pid":1,"program":"a","bundle":"b","since_unix":1,"x":tru}', '{"pid":1,"program":"a","bundle":"b","since_unix":1,"x":[1,]}',
            '{"pid":1,"program":"a","bundle":"b","since_unix":1,"x":{"a":1,}}', '{"pid":1,"program":"a","bundle":"b","since_unix":1,"x":-}',
            '{"pid":1,"program":"a","bundle":"b","since_unix":1,"x":1.}', '{"pid":1,"program":"a","bundle":"b","since_unix":1,"x":"\\x01"}',
            '{"pid":1,"program":"a","bundle":"b","since_unix":1,"x":"\\xff"}', '{"pid":1,"program":"a","bundle":"b","since_unix":1,"x":1e999}',
            '{"pid":1,"program":"\\xff","bundle":"b","since_unix":1}', '{"pid":01}', '{"pid":1 "program":"a"}', '[1 "a"]',
            '{"pid":9223372036854775808,"program":"a","bundle":"b","since_unix":1}', '{"pid":-9223372036854775808}', '{"pid":-9223372036854775809}']:
    add("LockOwner", inp, ALL if not inp.startswith('{\\n') else ("text",))
# DiscoveryRecord
d = '{"instance_id":"w1","pid":10,"process_start_unix":1700000000,"endpoint":"/run/s","host":"h","build_version":"1.4.0","api_version":"1","ipc_version":2,"profiles":["default","x"]}'
add("DiscoveryRecord", d, ALL)
add("DiscoveryRecord", d.replace('"profiles":["default","x"]', '"profiles":"default"'), ALL)
add("DiscoveryRecord", d.replace(',"profiles":["default","x"]', ''), ALL)
add("DiscoveryRecord", d.replace('"pid":10,', ''), ALL)
add("DiscoveryRecord", d.replace('"profiles":["default","x"]', '"profiles":["a",1]'), ALL)
add("DiscoveryRecord", d.replace('"profiles":["default","x"]', '"profiles":[null]'), ALL)
add("DiscoveryRecord", d[:-1] + ',"pid":3}', ("text",))
# enums
for inp in ['"utf8"', '"Utf8"', '"int64"', '{"i64":null}', '{"i64":1}', '{"i64":{}}', '{"i64":[]}', '{}', '{"a":null,"b":null}', '{"u64":null,"x":1}',
            '5', 'null', '[]', '["utf8"]', 'true', '{"x":null}', '{1:null}', '{"i64" null}', '"u64" ', '{"u64":null', '0', '3', '-1']:
    add("IdType", inp, ALL)
for inp in ['"explicit"', '"generated"', '"Explicit"', '"foo"', '{"generated":null}']:
    add("EdgeIdSource", inp, ALL)
# PropType
for inp in ['{"kind":"bool"}', '{"kind":"bool","unit":"x"}', '{"unit":"us","kind":"timestamp"}', '{"kind":"timestamp","unit":"us","tz":"UTC"}',
            '{"kind":"timestamp"}', '{"kind":"timestamp","unit":"us","unit":"ms"}', '{"kind":"timestamp","unit":"us","tz":null,"tz":"a"}',
            '{"kind":"Bool"}', '{"kind":1}', '{"kind":true}', '{"kind":-1}', '{"kind":1.5}', '{"kind":7,"unit":"s"}', '{"kind":8}', '{"kind":null}',
            '{"kind":"bool","kind":"i64"}', '{}', '{"unit":"s"}', '"bool"', '5', 'null', '[]', '["bool"]', '["bool",1]', '["timestamp"]',
            '["timestamp","us"]', '["timestamp","us",null]', '["timestamp","us",null,4]', '[1]', '["x"]', '{"kind":"timestamp","unit":5}',
            '{"kind":"timestamp","unit":"s","comment":[1,2,{"a":3}]}', '{"kind":"timestamp","unit":"s","tz":{}}',
            '{"kind":"timestamp","unit":"s","x":' + "[" * 130 + "]" * 130 + '}', '{"kind":"bool","x":tru}', '{"kind":"bool","x":"\\xff"}',
            '{"kind":"utf8","x":1}\\n ', '{"kind":"timestamp","unit":"s"} x']:
    add("PropType", inp, ALL)
for inp in ['{"name":"a","type":{"kind":"timestamp"},"nullable":true}', '{"name":"a","nullable":true,"type":{"kind":"timestamp"}}',
            '{"name":"a","type":{"kind":"timestamp","unit":"ms"},"nullable":true}', '{"name":"a","type":"bool","nullable":true}',
            '["a",{"kind":"u64"},false]', '["a",["timestamp","s",null],false]', '["a",["timestamp","s"],false]', '["a",["timestamp"]]',
            '{"name":"a","type":{"kind":"Bool"},"nullable":true}', '{"name":"a","type":{"kind":"bool"},"nullable":1}']:
    add("FieldDef", inp, ALL)
# Sem (defaulted optionals)
for inp in ['{}', '[]', '[null,null,null]', '[1]', '[1,2,3]', '[1,2,3,4]', '{"a":1,"c":null}', '{"a":null,"a":1}', '{"b":-1}', 'null']:
    add("Sem", inp, ALL)
# Strict
for inp in ['{"session_id":"s"}', '{"session_id":"s","zzz":1}', '{"aaa":1,"session_id":5}', '{"zzz":1,"session_id":5}', '{"Session_ID":"s"}',
            '{}', '{"session_id":"s","flag":null}', '{"session_id":null}', '{"session_id":"s","limit":null}', '{"session_id":"s","limit":4294967296}',
            '["s"]', '["s",1,true]', '["s",1,true,4]', '[]', '"x"', '{"session_id":"s","session_id":"t"}', '["s",null]']:
    add("Strict", inp, ALL)
for inp in ['[null,"i64"]', '[null,"i64",false,null,null]', '[null,"i64",false,null]', '["x"]', '{"type":"f64"}', '{}', '{"field":"s","type":"i64","nullable":false,"unit":null,"tz":"UTC"}']:
    add("Spec", inp, ALL)
# Shape external
for inp in ['"none"', '{"none":null}', '{"none":{}}', '"circle"', '{"circle":{"r":1.5}}', '{"circle":[2]}', '{"circle":[]}', '{"circle":5}', '{"circle":null}',
            '{"label":"x"}', '{"label":5}', '"label"', '{"circle":{"r":1},"x":1}', '{"circle":{"r":1}', '{"circle":{"r":1}} ', '{"circle":{}}',
            '"square"', '{"square":1}', '5', '[]', '{"circle":{"r":1}  ,}']:
    add("Shape", inp, ALL)
for inp in ['{"shape":"circle","ids":["utf8"]}', '{"shape":{"label":"a"},"ids":["utf8","x"]}', '{"shape":"none","ids":[],"extra":{"b":1,"a":2,"b":3}}',
            '{"shape":"none","ids":[],"extra":{"a":-1}}', '{"shape":"none","ids":[],"extra":[]}', '{"shape":"none","ids":{}}', '{"shape":"none","ids":[5]}',
            '{"shape":"none","ids":["u64"],"extra":null}']:
    add("Holder", inp, ALL)
for inp in ['{"owner":[1,"a","b",2],"ty":{"kind":"timestamp"},"n":1}', '{"owner":[1,"a","b",2],"n":1,"ty":{"kind":"timestamp"}}',
            '{"owner":[1,"a","b",2],"n":256,"ty":{"kind":"bool"}}', '{"owner":[1,"a","b"],"n":1,"ty":{"kind":"bool"}}', '{"owner":{"pid":1},"n":1}',
            '{"owner":[1,"a","b",2],"ty":["timestamp"],"n":1}', '{"owner":[1,"a","b",2],"ty":{"kind":"timestamp","unit":"s","unit":"s"},"n":1}']:
    add("Nested", inp, ALL)
# floats and ints
for inp in ['{"a":1,"b":2,"c":3}', '{"a":1.5,"b":0.1,"c":null}', '{"a":1e16,"b":1e-7,"c":1e-5}', '{"a":123456789012345680000,"b":3.4e38,"c":0.0001}',
            '{"a":-0.0,"b":-0,"c":-0}', '{"a":5e-324,"b":1e-46,"c":1.7976931348623157e308}', '{"a":"1","b":1,"c":1}', '{"a":1,"b":1,"c":"x"}',
            '{"a":0.30000000000000004,"b":16777217,"c":9007199254740993}', '{"a":1e15,"b":1e16,"c":123.456}']:
    add("Floats", inp, ALL)
for inp in ['{"a":255,"b":65535,"c":-128,"d":-32768,"e":-2147483648,"f":-9223372036854775808,"g":18446744073709551615}',
            '{"a":256}', '{"a":-1}', '{"a":1,"b":65536}', '{"a":1,"b":1,"c":128}', '{"a":1,"b":1,"c":-129}', '{"a":1,"b":1,"c":1,"d":1,"e":2147483648}',
            '{"a":1,"b":1,"c":1,"d":1,"e":1,"f":9223372036854775808}', '{"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":-1}', '{"a":1,"b":1,"c":1,"d":1,"e":1,"f":1.0}']:
    add("Ints", inp, ALL)
for ty, inps in [("u32", ['0', '4294967295', '4294967296', '-1', '1.0', '"5"', 'null', 'true', '[]', '{}', ' 7 ', '7x']),
                 ("u64", ['18446744073709551615', '18446744073709551616', '-1', '5.0', '5e0', '1e20', '-0', '0.0']),
                 ("i64", ['-9223372036854775808', '9223372036854775807', '9223372036854775808', '-9223372036854775809', '-1.5']),
                 ("f64", ['1', '-1', '1.5', '"1"', 'null', '1e308', '2e308', '-2e308', '1e-320']),
                 ("f32", ['1', '0.1', '3.5e38', '16777217']),
                 ("bool", ['true', 'false', '1', '"true"', 'null', 'tRue']),
                 ("String", ['"a"', '"a\\\\"b"', '"\\\\u00e9\\\\ud83d\\\\ude00"', '"\\\\/"', '5', '"\\t"', '"tab\\\\ttab\\\\u0001"', '"\\xc3\\xa9"', '"\\xc3"']),
                 ("VecU32", ['[]', '[1,2]', '[1,-2]', '[1,]', '[1 2]', '"x"', 'null', '{}']),
                 ("OptU32", ['null', '5', '"x"', ' null', 'nul']),
                 ("MapU64", ['{}', '{"b":1,"a":2}', '{"a":1,"a":2}', '{"a":"x"}', '[]', 'null', '{"a":1,}', '{"a":1 "b":2}']),
                 ("Value", ['{"b":1,"a":[1,-1,1.5,"x",null,true,{}]}', '{"a":1,"a":2}', '1.0', '5e0', '18446744073709551616', '-9223372036854775809', '{"a":{"c":1,"b":2}}']),
                 ("Arr2", ['[1,2]', '[1]', '[]', '[1,2,3]', '[1,"a"]', '"x"', '{}']),
                 ("Pair", ['[1,"a"]', '[1]', '[1,"a",2]', '["a",1]'])]:
    for inp in inps:
        add(ty, inp, ALL)
with open("cases.tsv", "w") as f:
    for ty, m, inp in cases:
        f.write(f"{ty}\t{m}\t{inp}\n")
print(len(cases))
