#!/usr/bin/env python3
"""Writes a mixed Korean/English blog-like text of about N megabytes (default 1) to stdout."""
import random
import sys

random.seed(7)
size = float(sys.argv[1]) if len(sys.argv) > 1 else 1.0
korean = ("오늘은 성수동에 있는 작은 카페에 다녀왔어요. 라떼가 정말 부드럽고 디저트도 맛있었습니다. "
          "영업시간은 오전 10시부터 오후 9시까지이고, 주차는 건물 뒤편에 2대 가능해요. ").split()
english = "The espresso was rich and the croissant flaky; prices start at 5,500 won.".split()
extra = ["😀", "👍🏽", "#맛집", "#카페", "https://blog.example.com/post/123", "1,234원", "\n", "\n\n"]
out, n = [], 0
while n < size * 1_000_000:
    w = random.choice(korean if random.random() < 0.7 else english + extra)
    out.append(w)
    n += len(w.encode()) + 1
sys.stdout.write(" ".join(out))
