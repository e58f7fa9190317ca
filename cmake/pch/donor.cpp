// Carries the precompiled test headers that test programs of one or two sources share.
