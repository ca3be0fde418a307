"""The lab's data: the lab home's folders, the dataset store, the exchange calendar, the syncs from the data
services and the reads of stored datasets."""
