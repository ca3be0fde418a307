"""The worker's side of the wire: the method table, the typed parameters of each method, the reply's error and
the JSON-lines loop. It imports nothing of the research code; worker.py joins the two."""
