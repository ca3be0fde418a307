"""The worker's data sync, status and reads against the loopback fakes of the four data services."""

import datetime as dt
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "src"))

from mivor_lab.data import datasets, fetch, reads, services, sync  # noqa: E402
from mivor_lab.protocol.errors import WorkerError  # noqa: E402

FAKES = Path(__file__).resolve().parents[3] / "tests" / "fakes" / "lab_data"
LAB = Path(__file__).resolve().parents[2]
KEY = "mk-test-5f1c9a2e77"
FRED_KEY = "abcdef0123456789abcdef0123456789"
# Monday 6 January 2025, 21:00 in New York: that day's bar is final.
NOW = dt.datetime(2025, 1, 7, 2, 0, tzinfo=dt.timezone.utc)


class Fake:
    """One fake service in a child process: its URL and its request log."""

    def __init__(self, name, *args):
        self.log = Path(tempfile.mkstemp(prefix=f"{name}-", suffix=".log")[1])
        self.process = subprocess.Popen([sys.executable, str(FAKES / f"{name}_server"), "--log", str(self.log), *args],
                                        stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        assert line.startswith("PORT "), line
        self.url = f"http://127.0.0.1:{int(line.split()[1])}"

    def requests(self):
        return [json.loads(line) for line in self.log.read_text().splitlines()]

    def forget(self):
        self.log.write_text("")

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.log.unlink(missing_ok=True)


class DataHome(unittest.TestCase):
    fakes = {}

    @classmethod
    def setUpClass(cls):
        cls.fakes = {"massive": Fake("massive", "--key", KEY, "--split", "AAPL:2025-01-08:4", "--busy", "IBM:2"),
                     "cftc": Fake("cftc"), "fred": Fake("fred", "--key", FRED_KEY), "sec": Fake("sec")}

    @classmethod
    def tearDownClass(cls):
        for fake in cls.fakes.values():
            fake.stop()

    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="mivor-lab-data-"))
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = {"MIVOR_LAB_HOME": str(self.home), "MASSIVE_API_KEY": KEY, "MIVOR_MASSIVE_RPM": "5",
                    "MIVOR_MASSIVE_PLAN": "Stocks Basic (free)", "SEC_USER_AGENT": "Lab Owner owner@example.org"}
        for name in ("FRED_API_KEY", "SOCRATA_APP_TOKEN"):
            os.environ.pop(name, None)
        patches = [mock.patch.dict(os.environ, self.env),
                   mock.patch.multiple(services, MASSIVE_URL=self.fakes["massive"].url, CFTC_URL=self.fakes["cftc"].url,
                                       FRED_API_URL=self.fakes["fred"].url, FRED_CSV_URL=self.fakes["fred"].url,
                                       SEC_DATA_URL=self.fakes["sec"].url, SEC_FILES_URL=self.fakes["sec"].url),
                   mock.patch.dict(fetch._next_at, clear=True)]
        self.clock = services.VirtualClock(NOW)
        patches.append(mock.patch.object(services, "CLOCK", self.clock))
        for patch in patches:
            patch.start()
            self.addCleanup(patch.stop)
        for fake in self.fakes.values():
            fake.forget()
        self.progress = []

    def sync(self, **params):
        return sync.run(params, lambda message, pct=None: self.progress.append((message, pct)))


class MassiveSync(DataHome):
    def test_two_symbols_store_split_and_raw_bars_paced_to_the_plan_with_the_key_only_in_the_header(self):
        result = self.sync(source="massive", symbols=["AAPL", "MSFT"])
        self.assertEqual(result["errors"], [])
        self.assertEqual(result["datasets"], ["prices/split/AAPL", "prices/raw/AAPL", "prices/split/MSFT",
                                              "prices/raw/MSFT"])
        self.assertEqual(result["requests"], 4)
        manifest = datasets.read_manifest()
        split, raw = manifest["prices/split/AAPL"], manifest["prices/raw/AAPL"]
        self.assertEqual((split["first"], split["last"]), ("2023-01-06", "2025-01-06"))
        self.assertEqual((split["source"], split["kind"], raw["kind"]), ("massive", "daily_prices", "daily_prices_raw"))
        self.assertEqual(split["rows"], raw["rows"])
        self.assertEqual(result["rows"], 2 * split["rows"] + 2 * manifest["prices/raw/MSFT"]["rows"])
        # The raw prices of AAPL before its 4:1 split are four times the adjusted ones; research reads the adjusted.
        ratio = datasets.load_bars("AAPL", adjusted="raw")["close"] / datasets.load_bars("AAPL")["close"]
        self.assertAlmostEqual(float(ratio.min()), 4.0)
        self.assertEqual([m for m, _ in self.progress], ["AAPL: 522 new day(s)", "MSFT: 522 new day(s)"])
        self.assertEqual(self.progress[-1][1], 100.0)

        requests = self.fakes["massive"].requests()
        self.assertEqual([(r["path"], r["query"]["adjusted"]) for r in requests][:2],
                         [("/v2/aggs/ticker/AAPL/range/1/day/2023-01-06/2025-01-06", "true"),
                          ("/v2/aggs/ticker/AAPL/range/1/day/2023-01-06/2025-01-06", "false")])
        for request in requests:
            self.assertEqual(request["headers"]["authorization"], f"Bearer {KEY}")
            rest = dict(request, headers={k: v for k, v in request["headers"].items() if k != "authorization"})
            self.assertNotIn(KEY, json.dumps(rest))
        times = [t for service, t in self.clock.requests if service == "massive"]
        self.assertEqual(len(times), 4)
        self.assertTrue(all(b - a >= 12.0 for a, b in zip(times, times[1:])), times)

    def test_a_second_sync_asks_only_for_the_new_days(self):
        self.sync(source="massive", symbols=["AAPL", "MSFT"])
        before = datasets.load_bars("AAPL")
        self.fakes["massive"].forget()
        self.clock.start += dt.timedelta(days=3)
        result = self.sync(source="massive", symbols=["AAPL", "MSFT"])
        paths = sorted({r["path"] for r in self.fakes["massive"].requests()})
        self.assertEqual(paths, ["/v2/aggs/ticker/AAPL/range/1/day/2025-01-07/2025-01-09",
                                 "/v2/aggs/ticker/MSFT/range/1/day/2025-01-07/2025-01-09"])
        self.assertEqual((result["requests"], result["rows"], result["warnings"]), (4, 12, []))
        after = datasets.load_bars("AAPL")
        self.assertEqual(len(after), len(before) + 3)
        self.assertTrue(after.iloc[:len(before)].equals(before))
        # Up to date: nothing is asked at all, and a weekend alone is not asked for either.
        self.clock.start += dt.timedelta(days=1)
        self.assertEqual(self.sync(source="massive", symbols=["AAPL"])["rows"], 2)
        self.fakes["massive"].forget()
        for days in (0, 2):
            self.clock.start += dt.timedelta(days=days)
            result = self.sync(source="massive", symbols=["AAPL"])
            self.assertEqual((result["requests"], result["datasets"]), (0, []))
        self.assertEqual(self.fakes["massive"].requests(), [])

    def test_a_full_sync_adds_only_the_older_days_missing_before_the_stored_ones(self):
        short = datasets.synthetic_bars("AAPL", start="2024-06-03", years=1)
        short = short[short["date"] <= "2025-01-06"]
        for adjusted in datasets.ADJUSTMENTS:
            datasets.write_bars("AAPL", short, "massive", adjusted=adjusted)
        self.sync(source="massive", symbols=["AAPL"], full=True)
        paths = {r["path"] for r in self.fakes["massive"].requests()}
        self.assertEqual(paths, {"/v2/aggs/ticker/AAPL/range/1/day/2023-01-06/2024-06-02"})
        self.assertEqual(datasets.read_manifest()["prices/split/AAPL"]["first"], "2023-01-06")

    def test_a_refused_key_fails_the_sync_with_a_message_that_carries_no_key(self):
        os.environ["MASSIVE_API_KEY"] = "mk-wrong-0042"
        result = self.sync(source="massive", symbols=["AAPL", "MSFT"])
        self.assertEqual(result["datasets"], [])
        self.assertEqual(result["requests"], 1)
        self.assertEqual(result["errors"][0], "AAPL (split): Massive answered HTTP 401 (Unknown API Key).")
        self.assertNotIn("mk-wrong-0042", json.dumps(result))
        status = {c["id"]: c for c in sync.status()["connectors"]}
        self.assertEqual(status["massive_rest"]["state"], "error")
        self.assertIn("HTTP 401", status["massive_rest"]["detail"])

    def test_a_busy_answer_is_asked_again_after_the_wait_it_names(self):
        os.environ["MIVOR_MASSIVE_RPM"] = "60"
        result = self.sync(source="massive", symbols=["IBM"])
        self.assertEqual((result["errors"], result["requests"]), ([], 4))
        times = [t for service, t in self.clock.requests if service == "massive"]
        self.assertEqual(times, [0.0, 7.0, 14.0, 15.0])

    def test_without_symbols_the_shipped_missions_markets_are_synced(self):
        missions = self.home / "missions"
        missions.mkdir()
        (missions / "m.json").write_text(json.dumps({"markets": ["spy", "QQQ", "SPY"]}))
        with mock.patch.object(services, "MISSIONS_DIR", missions):
            result = self.sync(source="massive")
        self.assertEqual(result["datasets"], ["prices/split/SPY", "prices/raw/SPY", "prices/split/QQQ",
                                              "prices/raw/QQQ"])
        self.assertEqual(sync.shipped_markets()[:3], ["SPY", "QQQ", "IWM"])

    def test_without_a_key_nothing_is_sent(self):
        os.environ.pop("MASSIVE_API_KEY")
        with self.assertRaises(WorkerError) as caught:
            self.sync(source="massive", symbols=["AAPL"])
        self.assertEqual(caught.exception.code, "needs_key")
        self.assertEqual(self.fakes["massive"].requests(), [])


class OtherSources(DataHome):
    def test_cot_reports_are_stored_with_their_release_and_read_by_report_date(self):
        result = self.sync(source="cftc", symbols=["SPY", "XLE"])
        self.assertEqual(result["datasets"], ["cot/SPY"])
        self.assertEqual(result["warnings"], ["XLE: no futures market is mapped to it for COT reports."])
        self.assertIn("cftc_contract_market_code='13874A'", self.fakes["cftc"].requests()[0]["query"]["$where"])
        answer = reads.cot({"symbol": "SPY", "end": "2023-12-31", "maxRows": 2})
        self.assertEqual([r["reportDate"] for r in answer["rows"]], ["2023-12-19", "2023-12-26"])
        self.assertEqual(answer["rows"][-1]["availableFrom"], "2024-01-01")
        self.assertEqual(answer["rows"][-1]["open_interest_all"], 100000 + dt.date(2023, 12, 26).toordinal() % 1000)
        self.fakes["cftc"].forget()
        again = self.sync(source="cftc", symbols=["SPY"])
        self.assertIn("report_date_as_yyyy_mm_dd > '2024-12-31", self.fakes["cftc"].requests()[0]["query"]["$where"])
        self.assertEqual(again["rows"], 0)

    def test_fred_gives_vintages_with_a_key_and_the_latest_values_without(self):
        os.environ["FRED_API_KEY"] = FRED_KEY
        result = self.sync(source="fred", series=["dgs10"])
        self.assertEqual(result["datasets"], ["fred/DGS10"])
        self.assertTrue(datasets.read_manifest()["fred/DGS10"]["pointInTime"])
        # On 2023-03-15 January and February were known as first released; their revisions came in April and May.
        answer = reads.fred({"series": "DGS10", "start": "2023-01-01", "asOf": "2023-03-15"})
        self.assertEqual([(r["date"], r["value"]) for r in answer["rows"]], [("2023-01-01", 1.0), ("2023-02-01", 2.0)])
        latest = reads.fred({"series": "DGS10", "start": "2024-10-01"})
        self.assertEqual([r["value"] for r in latest["rows"]], [10.5, 11.5, 12.5])
        self.assertNotIn(FRED_KEY, json.dumps(result))

        os.environ["FRED_API_KEY"] = "wrongwrongwrongwrongwrongwrong12"
        refused = self.sync(source="fred", series=["DGS10", "DGS2"])
        self.assertEqual(refused["errors"], ["DGS10: FRED refused the API key."])
        self.assertEqual(refused["requests"], 1)

        os.environ.pop("FRED_API_KEY")
        self.fakes["fred"].forget()
        keyless = self.sync(source="fred", series=["UNRATE"])
        self.assertEqual(self.fakes["fred"].requests()[0]["path"], "/graph/fredgraph.csv")
        self.assertEqual(keyless["datasets"], ["fred/UNRATE"])
        answer = reads.fred({"series": "UNRATE", "asOf": "2023-03-15", "maxRows": 1})
        self.assertFalse(answer["pointInTime"])
        self.assertEqual(answer["rows"], [{"date": "2023-03-01", "value": 3.5, "realtimeStart": "2025-01-07"}])
        self.assertEqual(len(answer["warnings"]), 1)

    def test_sec_facts_are_fetched_with_the_contact_at_most_five_a_second_and_read_as_known_then(self):
        result = self.sync(source="sec", symbols=["AAPL", "MSFT", "SPY"])
        self.assertEqual(result["datasets"], ["sec/AAPL", "sec/MSFT"])
        self.assertEqual(len(result["warnings"]), 1)
        requests = self.fakes["sec"].requests()
        self.assertEqual([r["path"] for r in requests], ["/files/company_tickers.json",
                                                         "/api/xbrl/companyfacts/CIK0000320193.json",
                                                         "/api/xbrl/companyfacts/CIK0000789019.json"])
        self.assertTrue(all(r["headers"]["user-agent"] == "Lab Owner owner@example.org" for r in requests))
        times = [t for service, t in self.clock.requests if service == "sec"]
        self.assertTrue(all(b - a >= 0.2 for a, b in zip(times, times[1:])), times)
        answer = reads.sec({"ticker": "AAPL", "metrics": ["Revenues"], "asOf": "2023-12-31"})
        self.assertEqual(answer["rows"][-1]["end"], "2023-09-28")
        self.assertEqual(answer["rows"][-1]["form"], "10-Q")
        self.assertTrue(all(r["filed"] <= "2023-12-31" for r in answer["rows"]))
        latest = reads.sec({"ticker": "AAPL"})
        self.assertEqual([(r["metric"], r["end"]) for r in latest["rows"]], [("Revenues", "2024-12-28")])

        os.environ.pop("SEC_USER_AGENT")
        self.fakes["sec"].forget()
        with self.assertRaises(WorkerError) as caught:
            self.sync(source="sec", symbols=["AAPL"])
        self.assertEqual(caught.exception.code, "needs_contact")
        self.assertEqual(self.fakes["sec"].requests(), [])


class StatusAndReads(DataHome):
    def test_status_lists_connectors_and_datasets_without_a_request(self):
        self.sync(source="massive", symbols=["SPY"])
        for fake in self.fakes.values():
            fake.forget()
        value = sync.status()
        self.assertEqual(sum(len(f.requests()) for f in self.fakes.values()), 0)
        connectors = {c["id"]: c for c in value["connectors"]}
        self.assertEqual(list(connectors), ["massive_rest", "cftc", "fred", "sec"])
        self.assertEqual((connectors["massive_rest"]["state"], connectors["massive_rest"]["plan"]),
                         ("ok", "Stocks Basic (free)"))
        self.assertTrue(connectors["massive_rest"]["limits"].startswith("5 requests/min"))
        self.assertEqual((connectors["fred"]["configured"], connectors["sec"]["configured"]), (False, True))
        for connector in value["connectors"]:
            self.assertEqual(list(connector), ["id", "name", "state", "configured", "detail", "plan", "limits",
                                               "lastSyncAt", "docsUrl"])
        split = next(d for d in value["datasets"] if d["key"] == "prices/split/SPY")
        self.assertEqual((split["source"], split["symbol"], split["rows"], split["pointInTime"]),
                         ("massive", "SPY", 522, False))
        self.assertEqual(len(split["version"]), 64)
        os.environ.pop("MASSIVE_API_KEY")
        os.environ.pop("SEC_USER_AGENT")
        states = {c["id"]: c["state"] for c in sync.status()["connectors"]}
        self.assertEqual((states["massive_rest"], states["sec"]), ("needs_key", "needs_contact"))

    def test_bars_are_read_up_to_the_end_asked_newest_rows_last(self):
        self.sync(source="massive", symbols=["SPY"])
        answer = reads.bars({"symbol": "spy", "start": None, "end": "2023-12-31", "maxRows": 3})
        self.assertEqual([r["date"] for r in answer["rows"]], ["2023-12-27", "2023-12-28", "2023-12-29"])
        self.assertEqual((answer["dataset"], answer["rowsShown"]), ("prices/split/SPY", 3))
        self.assertEqual(list(answer["rows"][0]), list(datasets.BAR_COLUMNS))
        raw = reads.bars({"symbol": "SPY", "adjusted": "raw", "start": "2024-01-01", "end": "2024-01-03"})
        self.assertEqual(raw["rowsInRange"], 3)
        for params, code in (({"symbol": "QQQ"}, "not_found"), ({"symbol": "SPY", "adjusted": "total"}, "bad_request"),
                             ({"symbol": "SPY", "end": "2024-1-1"}, "bad_request"), ({"symbol": "../x"}, "bad_request")):
            with self.assertRaises(WorkerError) as caught:
                reads.bars(params)
            self.assertEqual(caught.exception.code, code, params)


class RealWorkerProcess(DataHome):
    def test_a_worker_started_from_a_fixture_source_syncs_and_reads_through_the_fakes(self):
        fixture = self.home / "src"
        missions = self.home / "missions"
        missions.mkdir()
        (missions / "m.json").write_text(json.dumps({"markets": ["SPY", "QQQ"]}))
        subprocess.run([sys.executable, str(FAKES / "fixture_src"), "--out", str(fixture), "--lab", str(LAB),
                        "--massive", self.fakes["massive"].url, "--virtual-clock", "2025-01-07T02:00:00Z",
                        "--missions", str(missions)], check=True, stdout=subprocess.DEVNULL)
        env = dict(self.env, PYTHONPATH=str(fixture / "python" / "src"), PATH=os.environ.get("PATH", ""))
        requests = [{"id": "r1", "method": "data.sync", "params": {"source": "massive"}},
                    {"id": "r2", "method": "data.status", "params": {}},
                    {"id": "r3", "method": "data.bars", "params": {"symbol": "QQQ", "end": "2023-12-31", "maxRows": 1}}]
        ran = subprocess.run([sys.executable, "-X", "utf8", "-m", "mivor_lab.worker"], env=env, text=True,
                             input="".join(json.dumps(r) + "\n" for r in requests), capture_output=True, timeout=120,
                             cwd=self.home)
        lines = [json.loads(line) for line in ran.stdout.splitlines()]
        self.assertTrue(lines[0]["ready"], ran.stderr)
        progress = [line["progress"]["message"] for line in lines if "progress" in line]
        self.assertEqual(progress, ["SPY: 522 new day(s)", "QQQ: 522 new day(s)"])
        replies = {line["id"]: line for line in lines[1:] if "ok" in line}
        self.assertEqual(replies["r1"]["result"]["datasets"],
                         ["prices/split/SPY", "prices/raw/SPY", "prices/split/QQQ", "prices/raw/QQQ"])
        self.assertEqual(len(replies["r2"]["result"]["datasets"]), 4)
        self.assertEqual(replies["r3"]["result"]["rows"][0]["date"], "2023-12-29")
        self.assertEqual(len(self.fakes["massive"].requests()), 4)


if __name__ == "__main__":
    unittest.main()
