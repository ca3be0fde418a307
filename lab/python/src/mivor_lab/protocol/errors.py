"""The failure every worker method raises: one of the protocol's error codes and a sentence."""


class WorkerError(Exception):
    def __init__(self, code: str, message: str):
        super().__init__(message)
        self.code = code
        self.message = message
