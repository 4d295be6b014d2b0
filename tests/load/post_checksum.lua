-- wrk: every connection posts a 1 MiB body of its thread's own and checks the SHA-256 that the
-- product's script computes of what it received. Bodies and their digests are made by load.py.
local threads = {}
local counter = 0

function setup(thread)
  thread:set("id", counter)
  counter = counter + 1
  table.insert(threads, thread)
end

function init(args)
  local folder = args[1]
  local count = tonumber(args[2])
  local n = id % count
  local f = assert(io.open(folder .. "/body-" .. n, "rb"))
  body = f:read("*a")
  f:close()
  local d = assert(io.open(folder .. "/body-" .. n .. ".sha256", "rb"))
  expected = d:read("*l")
  d:close()
  wrk.method = "POST"
  wrk.body = body
  wrk.headers["Content-Type"] = "application/octet-stream"
  good, bad, failed = 0, 0, 0
end

function response(status, headers, answer)
  if status ~= 200 then
    failed = failed + 1
  elseif answer == expected .. " " .. #body .. "\n" then
    good = good + 1
  else
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local good_total, bad_total, failed_total = 0, 0, 0
  for _, thread in ipairs(threads) do
    good_total = good_total + thread:get("good")
    bad_total = bad_total + thread:get("bad")
    failed_total = failed_total + thread:get("failed")
  end
  io.write(string.format("RESULT requests=%d good=%d corrupted=%d error_status=%d socket_errors=%d " ..
                         "rate=%.1f p50_ms=%.1f p90_ms=%.1f p99_ms=%.1f max_ms=%.1f\n",
    summary.requests, good_total, bad_total, failed_total,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout,
    summary.requests / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(90) / 1000, latency:percentile(99) / 1000,
    latency.max / 1000))
end
