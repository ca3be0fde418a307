"""The research engine: strategy specs and features, the backtest's fill simulation, reports and studies, the
analyses, the audits and the trade chart. It reads the data layer and runs custom code through the sandbox."""
