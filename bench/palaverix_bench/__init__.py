"""The benchmarks, in one command.

  bench/run.py                    the full bench (a few minutes, at most 15)
  bench/run.py --smoke            a few seconds per workload, to see that it runs
  bench/run.py --baseline OLD     the same with a second palaverix binary
                                  measured beside the first, round by round
                                  (at most 25 minutes)
  bench/run.py --setting KEY=VALUE
                                  the key in the settings of every palaverix
                                  under test (repeatable; --baseline-setting
                                  gives the baseline its own in their place)


It builds a release binary into build/bench-release, starts Palaverix
twice (with its default IoThreads, and the same binary with "IoThreads=0" in
its settings: every socket on the engine's thread), nginx with one worker and
nginx with four (`reuseport`), access log off, on free loopback ports, each
with a configuration of its own in a temporary directory, runs the workloads
with the servers measured alternately, and prints one Markdown table of the
medians over several rounds. Each ratio is the median of the per-round
ratios. The table says which load generator each figure comes from: ab and
bench/chatload run on one thread (chatload tops out near 23 000 requests/s),
wrk on several; all three open one connection per request.

Workloads (the numbers --only takes):
  1  login page: GET /palaverix/ with ab and with wrk, beside nginx with one
     and with four workers serving the same bytes
  2  chat: visitors post and "Listen" (bench/chatload), once with "No Logs",
     once with the default logging ("Log All User Transactions") and once
     with "No Logs" and the rules for visitors' messages on (a word list,
     limits that no post reaches), beside nginx serving a static file of the
     chat page's size
  3  scaling: time per chat request with 10 to 9900 visitors logged in
  4  memory: resident memory after start-up, then its peak with 9900
     visitors and every forum's history full
  5  idle: CPU time of a server nobody connects to
  6  "Listen" of one participant in a forum of 100 with a full history of
     long messages (after the first Listen a page shows no new message: it
     is the participants list, about 26 KB), with wrk and chatload, beside
     nginx (one worker) serving the very page as a static file
  7  "Listen" of one participant in a forum of 1000 visitors (a page of
     about 190 KB), with wrk and chatload: the default IoThreads beside
     IoThreads=0, and nginx (one worker) serving the page
  8  1000 visitors refreshing by themselves every 5 s: each open chat page's
     script sends its background "Listen" (the request as Chromium sends the
     script's fetch) at that rate, "Show All Messages" ticked as we ship it,
     in 11 forums with full histories; the rate served and the 99th
     percentile beside nginx (one worker) serving the same page at the same
     rate (a load generator of ours, at a fixed rate)
  10 1000 visitors waiting in one forum, 10 messages a second from 10
     senders: each visitor keeps one waiting "Listen" open (POST
     /palaverix/wait); the arrival of every message at every visitor, from
     the press to the answer (50th and 99th percentile), messages lost or
     come twice, the engine's thread's share of a core and the resident
     memory; beside the same visitors each sending a "Listen" every 5 s
     (bench/chatload arrivals; one run per round)
  9  accept path: the login page and the "Listen" of workload 6 (about
     26 KB) with wrk -t8 at -c50 and -c200, on Palaverix with the default
     pool (SocketCount=50) and with SocketCount=250, beside nginx with one
     and with four workers (`reuseport`)


With --baseline every workload runs on a second binary too, all measured in
turn in every round; the table gets the baseline's column and the ratio
Palaverix / baseline (median of the per-round ratios, lowest and highest in
brackets). The IoThreads=0 column is shown the same way.

With --perf the default-IoThreads server is recorded with `perf record -g`
during one extra wrk run of workloads 1, 6, 7 and 9 (its login page at -c200,
SocketCount=250) after their rounds; the
summaries (the engine's thread and the I/O threads, kernel and user space,
the top symbols of each) are printed and written into the temporary
directory, which is then kept.

It exits non-zero only when a workload could not run at all; figures that
miss a goal are shown in the table, not treated as failures.
"""
