// Desktop page script; filled in by its own change. Does nothing until then.
